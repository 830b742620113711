// config/config_check.h - the configuration check (vesk /CHECK).
//
// config_check looks at the store the reader built in check_only mode and
// lists every problem a run would meet with it, each with the file and line
// it comes from ("gateway.cfg:12"), or the configuration file alone for what
// is missing:
// - keywords nobody reads, with the known keyword a likely misspelling was
//   meant to be;
// - values that do not parse: FTN addresses (GATEWAY, SENDTO, ORIGINADDRESS,
//   the addresses of SITE and USER statements, SEEN-BY and PATH), numbers,
//   sizes, wildcard patterns (BLOCKADDR, FASTRETURN), the DELIVER- ways;
// - every start-up check that fails (required keywords, the same GATEWAY and
//   SENDTO, the map styles, FILESERV-ATTACH, TRANSLATE, SITE and USER), not
//   only the first;
// - files and directories that are missing or cannot be written or read:
//   logs, the inbound, outbound, spool and .Bag directories, the file-server
//   directories and list, the filter, the nodelist index, the programs of
//   COMPRESS, DECOMPRESS and DELIVER-, the installation and TEMP directories.
// The run's warnings are listed as warnings. Nothing is written, created or
// removed. The gateway message file is checked by the driver, which knows it.
//
// A run does not stop for a keyword nobody reads (a configuration may be
// shared with other programs): unknown_keyword_count gives it the number to
// mention.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct CheckProblem {
  std::string where;  // "<file>:<line>", or the configuration file
  std::string text;   // one line
  bool warning = false;
};

// config_check - every problem of the store built from top_file.
std::vector<CheckProblem> config_check(std::string_view top_file);

// unknown_keyword_count - main-text lines whose keyword nobody reads.
std::size_t unknown_keyword_count();

// keyword_where - "<file>:<line>" of the line keyword's value is taken from,
// or "" when it is absent.
std::string keyword_where(std::string_view keyword);

// one_line - a message of the failure screen as one line: its line ends and
// blank lines become single blanks.
std::string one_line(std::string_view text);

}  // namespace config
