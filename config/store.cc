// config/store.cc - configuration store lookups.
//
// Keyword lookups search for LF + KEYWORD with a Horspool skip table and then
// check the whole word; section membership is the same word test on another
// text, with a plain search. The line buffer (2048 bytes in the original
// layout) cuts at 2047 characters; patterns are cut to fit the same size.
#include "config/store.h"
#include "base/text.h"

#include <algorithm>
#include <algorithm>
#include <array>
#include <cstring>

namespace config {

using base::ascii_lower;
using base::ascii_upper;

ConfigStore store;

namespace {

// Shared result buffer of store_line and cfg_find.
std::string line_buffer;

// Horspool skip table and the remembered pattern.
struct SkipTable {
  std::array<std::size_t, 256> skip{};
  std::string pattern;
  bool ready = false;
} skip_table;

// Size of the shared line buffer and of the pattern buffer.
constexpr std::size_t kLineBuffer = 2048;

// lf_upper - the search pattern LF + word, upper-cased, cut to fit the buffer.
std::string lf_upper(std::string_view word) {
  std::string p(1, '\n');
  for (char c : word.substr(0, kLineBuffer - 2)) p += ascii_upper(c);
  return p;
}

}  // namespace

namespace {
unsigned long generation = 0;
}

unsigned long store_generation() { return generation; }

void store_reset() {
  ++generation;
  for (std::string* t : {&store.main, &store.map, &store.keep, &store.kill, &store.hide,
                         &store.allow, &store.site, &store.user, &store.blockaddr,
                         &store.fastreturn})
    *t = "\n";
  store.main_origins.clear();
  store.origin_files.clear();
  store.loaded = true;
  for (auto* o : {&store.site_origins, &store.user_origins, &store.blockaddr_origins, &store.fastreturn_origins})
    o->clear();
}

void store_release() {
  ++generation;
  for (std::string* t : {&store.main, &store.map, &store.keep, &store.kill, &store.hide,
                         &store.allow, &store.site, &store.user, &store.blockaddr,
                         &store.fastreturn}) {
    t->clear();
    t->shrink_to_fit();
  }
  store.main_origins = {};
  store.origin_files = {};
  store.loaded = false;
  for (auto* o : {&store.site_origins, &store.user_origins, &store.blockaddr_origins, &store.fastreturn_origins})
    *o = {};
}

void main_replace(std::size_t pos, std::size_t count, std::string_view with) {
  store.main.replace(pos, count, with);
  const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(with.size()) - static_cast<std::ptrdiff_t>(count);
  if (shift == 0) return;
  for (LineOrigin& o : store.main_origins)
    if (o.offset > pos) o.offset = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(o.offset) + shift);
}

std::size_t store_search(std::string_view text, std::string_view pattern, std::size_t from) {
  if (!pattern.empty() && (!skip_table.ready || pattern != skip_table.pattern)) {
    const std::size_t len = pattern.size();
    skip_table.skip.fill(len);
    for (std::size_t i = 0; i < len; ++i)
      skip_table.skip[static_cast<unsigned char>(pattern[i])] = len - i - 1;
    skip_table.pattern.assign(pattern);
    skip_table.ready = true;
  }
  if (!skip_table.ready || skip_table.pattern.empty()) return std::string_view::npos;
  const std::string& p = skip_table.pattern;
  const std::size_t len = p.size();
  const std::size_t n = text.size();
  std::size_t i = from + len - 1;
  while (i < n) {
    std::size_t s;
    while (i < n && (s = skip_table.skip[static_cast<unsigned char>(text[i])]) != 0) i += s;
    if (i >= n) break;
    const std::size_t start = i + 1 - len;
    if (std::memcmp(text.data() + start, p.data(), len) == 0) return start;
    ++i;
  }
  return std::string_view::npos;
}

std::string_view store_line(std::string_view text, std::size_t start) {
  line_buffer.clear();
  for (std::size_t i = start; i < text.size() && text[i] != '\n' && text[i] != '\0'; ++i) {
    if (text[i] == '\r') continue;
    if (line_buffer.size() >= kLineBuffer - 1) break;
    line_buffer += text[i];
  }
  return line_buffer;
}

std::size_t cfg_line_start(std::string_view keyword) {
  const std::string pattern = lf_upper(keyword);
  const std::string_view key(pattern.data() + 1, pattern.size() - 1);
  std::string_view text = store.main;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = store_search(text, pattern, pos);
    if (hit == std::string_view::npos) return std::string_view::npos;
    const std::size_t line_start = hit + 1;
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    if (line.substr(0, line.find_first_of(" ,")) == key) return line_start;
    // Continue from the LF that ends this line.
    pos = line_end;
  }
}

const char* cfg_find(std::string_view keyword) {
  const std::size_t start = cfg_line_start(keyword);
  if (start == std::string_view::npos) return nullptr;
  const std::string_view line = store_line(store.main, start);
  const std::size_t delim = line.find_first_of(" ,");
  std::size_t v = (delim == std::string_view::npos) ? line.size() : delim + 1;
  while (v < line.size() && line[v] == ' ') ++v;
  // The value is a suffix of line_buffer; return it NUL-terminated.
  line_buffer.erase(0, v);
  return line_buffer.c_str();
}

std::string cfg_origin(std::string_view keyword) {
  const std::size_t start = cfg_line_start(keyword);
  if (start == std::string_view::npos) return {};
  const auto& origins = store.main_origins;
  // The origin whose line starts there (lines are recorded in text order).
  auto it = std::lower_bound(origins.begin(), origins.end(), start,
                             [](const LineOrigin& o, std::size_t at) { return o.offset < at; });
  if (it == origins.end() || it->offset != start || it->file >= store.origin_files.size()) return {};
  return store.origin_files[it->file] + " line " + std::to_string(it->line);
}

const char* cfg_value(std::string_view keyword) {
  const char* v = cfg_find(keyword);
  return v ? v : "";
}

bool section_has(std::string_view section, std::string_view word) {
  // LF + WORD as lf_upper builds it, on the stack: this runs for every
  // header line of every message (KEEP, HIDE, KILL). The sections are short
  // and change with every pattern, so a plain search beats building a skip
  // table each time.
  char buffer[kLineBuffer];
  buffer[0] = '\n';
  const std::size_t n = std::min(word.size(), kLineBuffer - 2);
  for (std::size_t i = 0; i < n; ++i) buffer[i + 1] = ascii_upper(word[i]);
  const std::string_view pattern(buffer, n + 1);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = section.find(pattern, pos);
    if (hit == std::string_view::npos) return false;
    const std::size_t after = hit + pattern.size();
    // Only a blank or an LF ends the word; the end of the text (a NUL in the
    // stored form) does not.
    if (after < section.size() && (section[after] == ' ' || section[after] == '\n')) return true;
    pos = after;
  }
}

bool cfg_defined(std::string_view keyword) { return section_has(store.main, keyword); }

std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
  if (word.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (word.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && ascii_lower(text[i + k]) == ascii_lower(word[k])) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

std::string origin_where(const std::vector<LineOrigin>& origins, std::size_t offset) {
  auto it = std::lower_bound(origins.begin(), origins.end(), offset,
                             [](const LineOrigin& o, std::size_t at) { return o.offset < at; });
  if (it == origins.end() || it->offset != offset || it->file >= store.origin_files.size()) return {};
  return store.origin_files[it->file] + ":" + std::to_string(it->line);
}

}  // namespace config
