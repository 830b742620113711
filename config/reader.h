// config/reader.h - the configuration file reader.
//
// config_build turns one configuration file and every file it pulls in
// (APPEND, INCLUDE, MAP <file>, FIDOECHOS lists) into the ten texts of the
// store. Each physical line (at most 1023 characters at a time) is normalised,
// lines for another edition ("DOS ...") are dropped, "OS2 " and "OS/2 "
// prefixes are removed, and every statement is sorted into the main text or
// one of the nine section texts. The texts also pass through ten temporary
// files ("$cfg.tmp", "$map.tmp", ...) in TEMP, else TMP, else the current
// directory; KEEPTEMP leaves them on disk. In memory_only mode (the
// companion programs vesk-rmail, vesk-rnews and vesk-deliver, started once
// per message or per delivery run) the texts stay in memory: no temporary
// file is created, renamed or removed, whatever KEEPTEMP says.
//
// Contract: config_build replaces the store; it returns only when every file
// was read. A file that cannot be opened ends the process with exit code 255
// ("Could not open for read %s"); so does an inclusion cycle ("Configuration
// file %s includes itself"). A temporary file that cannot be created ends it
// through fatal_init ("Could not create %s", exit code 1). In check_only mode
// (vesk /CHECK) nothing ends the process and nothing is written: such files
// become ReadProblems and the store holds what could be read. memory_only
// changes only where the texts go: the exits are those of a run.
//
// Security: the temporary files hold passwords. They are created fresh with
// mode 0600 under an exclusive dot-name and renamed onto their names, so an
// existing file or symbolic link of that name is replaced, never followed or
// written through. On the failure exits they are removed, never left behind
// half-written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace config {

// ReadProblem - a file the check could not read: where it was named
// ("<file>:<line>", or the file itself for the top one) and what happened.
struct ReadProblem {
  std::string where;
  std::string text;
};

// Process-wide reader state.
struct ReaderState {
  bool keep_temp_files = false;  // some line began with KEEPTEMP; never cleared
  // The texts are built in memory only: no temporary file is created, renamed
  // or removed. Files that cannot be read end the process as in a run.
  bool memory_only = false;
  // The configuration check: no temporary file is created or removed, and a
  // file that cannot be read (or includes itself) is noted in problems and
  // skipped instead of ending the process.
  bool check_only = false;
  std::vector<ReadProblem> problems;
};
extern ReaderState reader;

// reader_reset - reader state back to process start (tests).
void reader_reset();

// Longest physical line taken at a time; the rest is read as the next line.
constexpr std::size_t kPhysicalLineMax = 1023;

// temp_directory - TEMP, else TMP, else "" (the current directory).
std::string temp_directory();
// temp_file_path - full name of temporary file index (0 main ... 9 fastreturn).
std::string temp_file_path(std::size_t index);
// Number of temporary files and store texts.
constexpr std::size_t kTempFiles = 10;

// config_build - build a new store from the file path (and its includes).
void config_build(std::string_view path);
// config_read_file - read one file (path cut at its first LF), appending its
// statements to the texts being built; follows inclusions.
void config_read_file(std::string_view path);
// config_normalise_line - normalise buffer in place: comments (";", "//")
// removed, tabs as blanks, runs of blanks shrunk, leading/trailing blanks and
// CRs dropped, empty lines dropped, first word upper-cased unless the line
// begins with one of "+-=<>@!".
void config_normalise_line(std::string& buffer);
// statement_is - line begins (ignoring case) with word followed by ' ' or '_'.
bool statement_is(std::string_view line, std::string_view word);
// fidoechos_read - MAP lines "= <prefix>.<tag> <TAG>" for each echo tag listed
// in the file path (one tag per line, first word).
void fidoechos_read(std::string_view path, std::string_view prefix);

}  // namespace config
