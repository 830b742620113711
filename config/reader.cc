// config/reader.cc - the configuration file reader.
#include "config/reader.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "base/fatal.h"
#include "base/report.h"
#include "base/run_state.h"
#include "base/text.h"
#include "config/store.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace config {

using base::ascii_lower;
using base::ascii_upper;
using base::starts_nocase;

ReaderState reader;

void reader_reset() { reader = ReaderState{}; }

namespace {

// Temporary files in creation order; the index is also the text's index.
constexpr std::array<const char*, kTempFiles> kTempNames = {
    "$cfg.tmp",  "$map.tmp",  "$keep.tmp", "$kill.tmp",    "$hide.tmp",
    "$allow.tmp", "$site.tmp", "$user.tmp", "$blockad.tmp", "$fastrtn.tmp"};

enum TextIndex : std::size_t {
  kMain, kMap, kKeep, kKill, kHide, kAllow, kSite, kUser, kBlockaddr, kFastreturn
};

// Operator characters that begin a map line.
constexpr std::string_view kLineOperators = "+-=<>@!";
constexpr std::string_view kMapOperators = "+-=!@<>";

// The texts and temporary files of the store being built, and the chain of
// configuration files being read (outermost first), for the cycle check.
struct BuildState {
  std::array<std::string, kTempFiles> texts;
  std::array<std::vector<LineOrigin>, kTempFiles> section_origins;  // kMain's stays empty
  std::array<std::string, kTempFiles> paths;
  std::array<platform::OutputFile, kTempFiles> files;
  std::vector<std::string> chain;        // resolved names
  std::vector<std::string> chain_shown;  // names as written
  // Where the main-text lines come from: the file being read (an index into
  // origin_files) and the number of the physical line being classified.
  std::vector<LineOrigin> main_origins;
  std::vector<std::string> origin_files;
  std::uint32_t file = 0, line = 0;
};
BuildState build;

std::string cut_at_lf(std::string_view path) {
  return std::string(path.substr(0, path.find('\n')));
}

// emit - append text to the store text index and to its temporary file.
void emit(std::size_t index, std::string_view text) {
  if (index == kMain && build.line > 0) build.main_origins.push_back({build.texts[kMain].size(), build.file, build.line});
  build.texts[index].append(text);
  if (build.files[index].is_open()) build.files[index].write(text);
  if (index != kMain && build.line > 0)
    build.section_origins[index].push_back({build.texts[index].size() - text.size(), build.file, build.line});
}

// note_problem - in check_only mode: a file that cannot be read, noted at the
// line that named it (the file itself when it is the top one).
void note_problem(const std::string& path, std::string text) {
  std::string where = path;
  if (build.line > 0 && build.file < build.origin_files.size())
    where = build.origin_files[build.file] + ":" + std::to_string(build.line);
  reader.problems.push_back({std::move(where), std::move(text)});
}

// discard_temp_files - drop the temporary files not yet published.
void discard_temp_files() {
  for (auto& f : build.files) f.abort();
}

// exit_unreadable - the orderly way out for a configuration file that cannot
// be read: temporary files removed, optional pause, exit handler disarmed.
[[noreturn]] void exit_unreadable(bool pause) {
  discard_temp_files();
  if (pause) platform::pause_ms(1000);
  base::run.exit_handler_armed = false;
  std::exit(255);
}

// read_text_file - the whole file, opened denying other writers, in text mode
// (a CR directly before an LF dropped). False with errno set on failure.
bool read_text_file(const std::string& path, std::string& out) {
  return platform::read_whole_file(path, out, /*text_mode=*/true, platform::Share::deny_write);
}

// next_physical_line - the next line of content from pos, through its LF, at
// most kPhysicalLineMax characters (the rest comes as the next line).
bool next_physical_line(const std::string& content, std::size_t& pos, std::string& line) {
  if (pos >= content.size()) return false;
  const std::size_t limit = std::min(content.size(), pos + kPhysicalLineMax);
  const std::size_t lf = content.find('\n', pos);
  const std::size_t end = (lf != std::string::npos && lf < limit) ? lf + 1 : limit;
  line.assign(content, pos, end - pos);
  pos = end;
  return true;
}

// prepare_line - normalise a physical line; false when it is to be skipped
// (empty, or meant for another edition). On true the line ends with an LF.
bool prepare_line(std::string& line) {
  config_normalise_line(line);
  if (line.empty() || line == "\n") return false;
  if (starts_nocase(line, "DOS ")) return false;
  if (starts_nocase(line, "OS2 ")) {
    line.replace(0, 4, 4, ' ');
    config_normalise_line(line);
  }
  if (starts_nocase(line, "OS/2 ")) {
    line.replace(0, 5, 5, ' ');
    config_normalise_line(line);
  }
  if (line.empty() || line == "\n") return false;
  if (line.back() != '\n') line += '\n';
  return true;
}

// check_cycle - end the run when resolved is already being read (in
// check_only mode: note it; true then means the file is skipped).
bool check_cycle(const std::string& shown, const std::string& resolved) {
  for (std::size_t i = 0; i < build.chain.size(); ++i) {
    const bool same = build.chain[i] == resolved || platform::same_file(build.chain[i], resolved);
    if (!same) continue;
    std::string route;
    for (std::size_t k = i; k < build.chain_shown.size(); ++k)
      route += build.chain_shown[k] + " -> ";
    route += shown;
    if (reader.check_only) {
      note_problem(shown, "configuration file " + shown + " includes itself (" + route + ")");
      return true;
    }
    base::report_status("Configuration file %s includes itself", shown.c_str());
    base::report_status("Inclusion chain: %s", route.c_str());
    exit_unreadable(true);
  }
  return false;
}

// classify - sort one prepared line (ending in LF) into its text, or follow it.
void classify(const std::string& line) {
  auto rest_after = [&](std::string_view word) {
    return std::string_view(line).substr(word.size() + 1);
  };
  struct Section {
    const char* word;
    std::size_t index;
  };
  if (statement_is(line, "APPEND")) return config_read_file(rest_after("APPEND"));
  if (statement_is(line, "INCLUDE")) return config_read_file(rest_after("INCLUDE"));
  if (statement_is(line, "FIDOECHOS")) {
    // A prepared line has single blanks between its words and ends in its LF.
    base::Words words{std::string_view(line).substr(0, line.size() - 1)};
    words.token();  // FIDOECHOS
    const std::string_view file = words.token();
    const std::string_view prefix = words.token();
    if (!file.empty() && !prefix.empty()) fidoechos_read(file, prefix);
    return;
  }
  if (statement_is(line, "BLOCKADDR")) return emit(kBlockaddr, rest_after("BLOCKADDR"));
  if (statement_is(line, "BLOCKADDRESS")) return emit(kBlockaddr, rest_after("BLOCKADDRESS"));
  if (statement_is(line, "FASTRETURN")) return emit(kFastreturn, rest_after("FASTRETURN"));
  if (statement_is(line, "KEEP") && find_nocase(line, "THREAD") == std::string::npos)
    return emit(kKeep, rest_after("KEEP"));
  static constexpr Section kSections[] = {
      {"KILL", kKill}, {"HIDE", kHide}, {"ALLOW", kAllow}, {"SITE", kSite}, {"USER", kUser}};
  for (const Section& s : kSections)
    if (statement_is(line, s.word)) return emit(s.index, rest_after(s.word));
  if (statement_is(line, "MAP")) {
    const std::string_view rest = rest_after("MAP");
    if (!rest.empty() && kMapOperators.find(rest.front()) != std::string_view::npos)
      return emit(kMap, rest);
    return config_read_file(rest);
  }
  if (kLineOperators.find(line.front()) != std::string_view::npos) {
    std::string_view rest = std::string_view(line).substr(1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string out(1, line.front());
    out += ' ';
    out.append(rest);
    return emit(kMap, out);
  }
  emit(kMain, line);
}

}  // namespace

std::string temp_directory() {
  std::string dir = platform::env_get("TEMP");
  if (dir.empty()) dir = platform::env_get("TMP");
  return dir;
}

std::string temp_file_path(std::size_t index) {
  const std::string dir = temp_directory();
  const char* name = kTempNames.at(index);
  return dir.empty() ? std::string(name) : platform::join(dir, name);
}

void config_normalise_line(std::string& buffer) {
  for (std::size_t p = buffer.find("//"); p != std::string::npos; p = buffer.find("//", p + 1))
    buffer[p] = ';';

  std::string out;
  out.reserve(buffer.size());
  char prev = ' ';
  bool upper = true;
  bool line_start = true;
  bool operator_line = false;
  auto trim_trailing = [&] {
    while (!out.empty() && out.back() == ' ') out.pop_back();
  };
  for (std::size_t i = 0; i < buffer.size() && buffer[i] != '\0'; ++i) {
    char c = buffer[i];
    if (c == '\t') c = ' ';
    if (c == '\r') continue;
    if (c == ';') {
      while (i + 1 < buffer.size() && buffer[i + 1] != '\n' && buffer[i + 1] != '\0') ++i;
      continue;
    }
    if (c == ' ') {
      if (prev == ' ' || prev == '\n') continue;
      out += ' ';
      prev = ' ';
      upper = false;
      continue;
    }
    if (c == '\n') {
      if (prev == '\n') continue;
      trim_trailing();
      out += '\n';
      prev = '\n';
      upper = true;
      line_start = true;
      continue;
    }
    if (line_start) {
      operator_line = kLineOperators.find(c) != std::string_view::npos;
      line_start = false;
    }
    if (upper && !operator_line) c = ascii_upper(c);
    out += c;
    prev = c;
  }
  // A last line without LF loses its trailing blanks too: stored lines never
  // end in a blank.
  trim_trailing();
  buffer.swap(out);
}

bool statement_is(std::string_view line, std::string_view word) {
  if (line.size() <= word.size() || !starts_nocase(line, word)) return false;
  const char sep = line[word.size()];
  return sep == ' ' || sep == '_';
}

void config_read_file(std::string_view path_text) {
  const std::string path = cut_at_lf(path_text);
  std::string content;
  if (!read_text_file(path, content)) {
    const int err = errno;
    if (reader.check_only) return note_problem(path, "cannot read " + path + ": " + platform::error_text(err));
    base::report_status("Could not open for read %s", path.c_str());
    base::report_status("Error reported: %s", platform::error_text(err).c_str());
    exit_unreadable(true);
  }
  const std::string resolved = platform::resolve_existing(path);
  if (check_cycle(path, resolved)) return;
  base::report_window("\xAF%s\r\n", path.c_str());

  build.chain.push_back(resolved);
  build.chain_shown.push_back(path);
  const std::uint32_t outer_file = build.file, outer_line = build.line;
  build.file = static_cast<std::uint32_t>(build.origin_files.size());
  build.origin_files.push_back(path);
  std::uint32_t number = 1;  // of the physical line; a cut line's rest keeps it
  std::size_t pos = 0;
  std::string line;
  while (next_physical_line(content, pos, line)) {
    build.line = number;
    if (!line.empty() && line.back() == '\n') ++number;
    if (!prepare_line(line)) continue;
    if (starts_nocase(line, "KEEPTEMP")) reader.keep_temp_files = true;
    classify(line);
  }
  build.file = outer_file;
  build.line = outer_line;
  build.chain.pop_back();
  build.chain_shown.pop_back();
}

void fidoechos_read(std::string_view path_text, std::string_view prefix) {
  const std::string path = cut_at_lf(path_text);
  std::string content;
  if (!read_text_file(path, content)) {
    const int err = errno;
    if (reader.check_only) return note_problem(path, "cannot read " + path + ": " + platform::error_text(err));
    base::report_status("Could not open for read %s", path.c_str());
    base::report_status("According to strerror (debug info) : %s",
                          platform::error_text(err).c_str());
    exit_unreadable(false);
  }
  base::report_window("\xAF%s\r\n", path.c_str());

  std::size_t pos = 0;
  std::string line;
  while (next_physical_line(content, pos, line)) {
    config_normalise_line(line);
    if (line.empty() || line == "\n") continue;
    const std::string_view tag = base::first_word(std::string_view(line).substr(0, line.find('\n')));
    if (tag.empty()) continue;
    std::string group(prefix);
    if (!group.empty() && group.back() != '.') group += '.';
    group.append(tag);
    for (char& c : group) c = ascii_lower(c);
    std::string out = "= " + group + " ";
    for (char c : tag) out += ascii_upper(c);
    out += '\n';
    emit(kMap, out);
  }
}

void config_build(std::string_view path) {
  const bool temp_files = !reader.check_only && !reader.memory_only;
  for (auto& o : build.section_origins) o.clear();
  if (reader.check_only) reader.problems.clear();
  discard_temp_files();
  build.chain.clear();
  build.chain_shown.clear();
  build.main_origins.clear();
  build.origin_files.clear();
  build.file = build.line = 0;
  try {
    for (std::size_t i = 0; i < kTempFiles; ++i) {
      build.texts[i].clear();
      build.paths[i] = temp_files ? temp_file_path(i) : std::string();
      if (temp_files) base::report_window("buffer name %s\r\n", build.paths[i].c_str());
      if (temp_files && !build.files[i].open(build.paths[i], /*no_replace=*/false, 0600)) {
        discard_temp_files();
        base::fatal_init("Could not create " + build.paths[i]);
      }
      emit(i, "\n");
    }

    config_read_file(path);

    // Publish the files under their names (an old file or link of that name
    // is replaced by the rename, never written through). They are scratch
    // files, read back at once: no fsync.
    for (std::size_t i = 0; i < kTempFiles && temp_files; ++i) {
      if (build.files[i].commit(/*durable=*/false)) continue;
      discard_temp_files();
      if (!reader.keep_temp_files)
        for (std::size_t k = 0; k < i; ++k) platform::file_remove(build.paths[k]);
      base::fatal_init("Could not create " + build.paths[i]);
    }

    store_reset();  // a new generation for cached lookups
    store.main = std::move(build.texts[kMain]);
    store.main_origins = std::move(build.main_origins);
    store.origin_files = std::move(build.origin_files);
    build.main_origins.clear();
    build.origin_files.clear();
    store.site = std::move(build.texts[kSite]);
    store.user = std::move(build.texts[kUser]);
    store.keep = std::move(build.texts[kKeep]);
    store.kill = std::move(build.texts[kKill]);
    store.hide = std::move(build.texts[kHide]);
    store.allow = std::move(build.texts[kAllow]);
    store.fastreturn = std::move(build.texts[kFastreturn]);
    store.blockaddr = std::move(build.texts[kBlockaddr]);
    store.map = std::move(build.texts[kMap]);
    store.loaded = true;
    store.site_origins = std::move(build.section_origins[kSite]);
    store.user_origins = std::move(build.section_origins[kUser]);
    store.blockaddr_origins = std::move(build.section_origins[kBlockaddr]);
    store.fastreturn_origins = std::move(build.section_origins[kFastreturn]);
    for (auto& t : build.texts) std::string().swap(t);

    if (!reader.keep_temp_files && temp_files)
      for (const std::string& p : build.paths) platform::file_remove(p);
  } catch (const std::bad_alloc&) {
    discard_temp_files();
    base::fatal_init("Could not allocate sub-buffers for configuration");
  }
}

}  // namespace config
