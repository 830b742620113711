// config/store.h - the configuration store and its lookups.
//
// ConfigStore holds ten line-structured texts built by the reader from one
// configuration file and its includes. Every text begins with an LF and every
// line ends with one, so each line is preceded by an LF; there are no CRs.
// Main-text lines are a keyword alone or keyword, blank, value; section lines
// are the statement without its word. Lookups are linear scans repeated on
// every call; nothing is indexed.
//
// Results of cfg_find/cfg_value/store_line live in a shared buffer that the
// next lookup overwrites; callers copy what they keep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// LineOrigin - where a line of the main text was read: for messages that
// name the file and line of a keyword.
struct LineOrigin {
  std::size_t offset = 0;  // start of the line in the main text
  std::uint32_t file = 0;  // index into ConfigStore::origin_files
  std::uint32_t line = 0;  // physical line number in that file, from 1
};

struct ConfigStore {
  std::string main, map, keep, kill, hide, allow, site, user, blockaddr, fastreturn;
  std::vector<LineOrigin> main_origins;  // one per main-text line, by offset
  std::vector<std::string> origin_files;  // file names as written
  bool loaded = false;
  // Where the lines of these sections were read, like main_origins (the
  // configuration check names the file and line of a statement).
  std::vector<LineOrigin> site_origins, user_origins, blockaddr_origins, fastreturn_origins;
};

// The store of the current configuration file.
extern ConfigStore store;

// store_reset - empty store (each text a single LF); starts a new generation.
void store_reset();
// store_generation - changes with every store_reset and store_release, so
// code on hot paths can cache values looked up in the store.
unsigned long store_generation();
// store_release - free every text (end of a configuration file's pass).
void store_release();

// main_replace - replace count characters of the main text at pos, keeping
// the line origins of the lines after it right.
void main_replace(std::size_t pos, std::size_t count, std::string_view with);

// store_search - position of the first exact occurrence of pattern in text at
// or after from, or npos (Horspool search with a skip table).
std::size_t store_search(std::string_view text, std::string_view pattern, std::size_t from = 0);

// store_line - the line starting at start, up to LF or end, CRs dropped.
std::string_view store_line(std::string_view text, std::size_t start);

// cfg_find - value of keyword in the main text (case-insensitive keyword);
// nullptr when absent, "" when the keyword has no value.
const char* cfg_find(std::string_view keyword);
// cfg_line_start - offset in the main text of the line cfg_find takes its
// value from, or npos when the keyword is absent.
std::size_t cfg_line_start(std::string_view keyword);
// cfg_origin - "<file> line <n>" where the line of keyword was read, or ""
// when the keyword is absent or its line's origin is unknown.
std::string cfg_origin(std::string_view keyword);
// cfg_value - value or "" (never nullptr).
const char* cfg_value(std::string_view keyword);
// cfg_defined - keyword present as a whole word at the start of a main line.
bool cfg_defined(std::string_view keyword);
// section_has - the same test on a section text.
bool section_has(std::string_view section, std::string_view word);
// find_nocase - position of word in text ignoring ASCII case, or npos.
std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from = 0);

// origin_where - "<file>:<line>" of the line of a text that starts at offset,
// from that text's origins (main_origins, site_origins, ...); "" when the
// line's origin is unknown.
std::string origin_where(const std::vector<LineOrigin>& origins, std::size_t offset);

}  // namespace config
