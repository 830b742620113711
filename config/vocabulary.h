// config/vocabulary.h - every keyword of the main configuration text.
//
// The keywords the gateway, vesk-deliver and the intake programs read, and
// the form of each one's value, as the configuration check (vesk /CHECK)
// tests it. A run reads a keyword only by looking it up, so a line whose
// keyword is not listed here is read by nobody: the check lists it, a run
// counts it (a configuration may be shared with other programs). Code that
// starts reading a new keyword adds it here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace config {

// ValueKind - what the check expects of a keyword's value.
enum class ValueKind {
  flag,            // its presence counts; any value is ignored
  text,            // anything
  number,          // decimal digits
  size,            // decimal digits, optionally followed by K or M
  ftn_address,     // first word: a whole FTN address
  net_nodes,       // words of the form net/node or node (SEEN-BY, PATH)
  command,         // a command line; its first word names a program
  deliver_mail,    // sendmail|uux [PROGRAM]
  deliver_news,    // rnews|uux [PROGRAM]
  log_file,        // a file appended to: its directory exists, it can be written
  read_file,       // a file that must exist and be readable
  gateway,         // FTN address, inbound directory (read and emptied), packet pattern
  sendto,          // FTN address, outbound directory (made when missing)
  directory,       // a directory that must exist and be writable
  hold_directory,  // a directory, or a path with wildcards in its last part, that must exist
  made_dirs,       // directories, made by the run when missing (SPOOL, BAGS)
  nodelist,        // a directory prefix holding NODELIST.VSK
  statement,       // a statement word (SITE, MAP, ...): in the main text only when given bare
};

struct Keyword {
  const char* name;
  ValueKind kind;
};

// keyword_find - the entry of name (compared as the reader stores keywords,
// upper case), or nullptr when nobody reads it.
const Keyword* keyword_find(std::string_view name);

// nearest_keyword - the known keyword name is most likely a misspelling of:
// the closest by edit_distance, at most 2 edits and fewer than half of
// name's length; "" when there is none.
std::string nearest_keyword(std::string_view name);

// edit_distance - edits (insert, delete, replace, swap of two neighbours)
// that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace config
