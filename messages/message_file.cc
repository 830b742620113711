// messages/message_file.cc - the gateway message file.
#include "messages/message_file.h"

#include <cstdio>

#include "base/fatal.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "config/store.h"
#include "console/status.h"
#include "ftn/template.h"
#include "platform/file.h"

namespace messages {

MessageVars msg_vars;

namespace {

constexpr std::size_t kReadBlock = 4096;
constexpr std::string_view kSignatureHeader = "#signature#";
// is_signature_delim - what separates the patterns of a signature header.
constexpr bool is_signature_delim(char c) {
  return c == '#' || c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r';
}

struct MessageFileState {
  int file = 0;             // open handle or 0
  bool in_section = false;  // "current": a section is being read
  std::string line;         // last raw line, a fallback text, or empty
  std::string expanded;     // last line returned by msg_next_line
  // Buffered text-mode reading of the file.
  std::string buffer;
  std::size_t pos = 0;
  bool eof = false;
} state;

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = base::ascii_lower(c);
  return out;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (base::ascii_lower(text[i]) != base::ascii_lower(prefix[i])) return false;
  return true;
}

// fill - read the next block; false at the end of the file or on a read
// error (both end the text).
bool fill() {
  if (state.eof || state.file <= 0) return false;
  char block[kReadBlock];
  long n = platform::file_read(state.file, block, sizeof block);
  if (n <= 0) {
    state.eof = true;
    return false;
  }
  state.buffer.erase(0, state.pos);
  state.pos = 0;
  state.buffer.append(block, static_cast<std::size_t>(n));
  return true;
}

// peek_char - the next byte without consuming it, or -1 at the end.
int peek_char() {
  if (state.pos >= state.buffer.size() && !fill()) return -1;
  return static_cast<unsigned char>(state.buffer[state.pos]);
}

bool at_end() { return peek_char() < 0; }

void rewind_file() {
  state.buffer.clear();
  state.pos = 0;
  state.eof = false;
  if (state.file > 0) platform::file_seek(state.file, 0, SEEK_SET);
}

// read_piece - the next line of at most 1023 characters, its LF included
// when it fits; a CR directly before an LF is dropped. False when nothing
// was left.
bool read_piece(std::string& out) {
  out.clear();
  while (out.size() < kMsgLineMax) {
    int c = peek_char();
    if (c < 0) break;
    ++state.pos;
    if (c == '\r' && peek_char() == '\n') continue;
    out.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !out.empty();
}

// raw_line - the next body line of the current section; the line buffer
// unchanged outside a section; empty (and the section left) at its end.
const std::string& raw_line() {
  if (!state.in_section) return state.line;
  state.line.clear();
  if (at_end() || !read_piece(state.line) || state.line[0] == '#') {
    state.line.clear();
    state.in_section = false;
  }
  return state.line;
}

// cut_last_blank - the text before its last blank (the whole text without one).
std::string cut_last_blank(std::string_view text) {
  std::size_t blank = text.rfind(' ');
  return std::string(text.substr(0, blank));
}

enum class Var { sentto, returnto, whofrom, who_dot_name, whoname, forwardto, gateadr, root, star };

struct VarName {
  std::string_view name;
  Var var;
};

// The order decides which name a text matches first.
constexpr VarName kVarNames[] = {
    {"sentto", Var::sentto},       {"whoto", Var::sentto},         {"returnto", Var::returnto},
    {"whofrom", Var::whofrom},     {"who.name", Var::who_dot_name}, {"whoname", Var::whoname},
    {"forwardto", Var::forwardto}, {"gateadr", Var::gateadr},      {"gateway", Var::gateadr},
    {"root", Var::root},           {"*", Var::star},
};

std::string var_value(Var var) {
  switch (var) {
    case Var::sentto: return msg_vars.sentto;
    case Var::returnto: return msg_vars.returnto;
    case Var::whofrom: return msg_vars.whofrom;
    case Var::who_dot_name: return ftn::ftn_name_to_user(cut_last_blank(msg_vars.whofrom));
    case Var::whoname: return cut_last_blank(msg_vars.whofrom);
    case Var::forwardto: return msg_vars.forwardto;
    case Var::gateadr: return std::string(base::first_field(config::cfg_value("GATEWAY")));
    case Var::root: return ftn::expand_template("root", "", msg_vars.current_ftn);
    case Var::star: return "*";
  }
  return {};
}

}  // namespace

void message_file_reset() {
  msg_close();
  state = MessageFileState{};
  msg_vars.clear();
}

void msg_open() {
  msg_close();
  state.in_section = false;
  state.line.clear();
  std::string path = config::cfg_value("MESSAGES");
  if (!path.empty()) {
    state.file = platform::file_open(path, platform::Mode::read, platform::Share::deny_write);
    if (state.file > 0) {
      console::status_print("Opened message file %s", path.c_str());
      return;
    }
  }
  state.file = platform::file_open(kMsgDefaultFile, platform::Mode::read,
                                   platform::Share::deny_write);
  if (state.file > 0) console::status_print("Opened message file %s", kMsgDefaultFile);
  else state.file = 0;
}

void msg_close() {
  if (state.file > 0) platform::file_close(state.file);
  state.file = 0;
  state.in_section = false;
  state.buffer.clear();
  state.pos = 0;
  state.eof = false;
}

bool msg_is_open() { return state.file > 0; }

void msg_select(std::string_view name) {
  state.in_section = false;
  if (state.file <= 0) {
    state.line = kMsgMissingFile;
    return;
  }
  rewind_file();
  std::string prefix = "#" + std::string(name) + "#";
  std::string piece;
  while (read_piece(piece)) {
    if (starts_with_nocase(piece, prefix)) {
      state.line = piece;
      state.in_section = true;
      return;
    }
  }
  state.line = kMsgMissingSection;
}

void msg_select_signature(std::string_view key) {
  state.in_section = false;
  state.line.clear();
  if (!config::cfg_defined("SIGNATURES")) return;
  std::string lkey = lowered(key);
  if (state.file <= 0) return;
  rewind_file();
  std::string piece;
  while (read_piece(piece)) {
    if (!starts_with_nocase(piece, kSignatureHeader)) continue;
    std::string_view rest = std::string_view(piece).substr(kSignatureHeader.size());
    base::Splitter<is_signature_delim> patterns{rest};
    for (std::string_view pattern = patterns.token(); !pattern.empty(); pattern = patterns.token()) {
      const std::string token = lowered(pattern);
      if (base::wildcard_match(token, lkey)) {
        state.line = piece;
        state.in_section = true;
        return;
      }
    }
  }
  state.line.clear();
}

std::string msg_expand(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size() && out.size() < kMsgExpandedMax;) {
    if (line[i] != '*') {
      out.push_back(line[i++]);
      continue;
    }
    std::string_view after = line.substr(i + 1);
    ++i;  // the star; dropped when no name follows
    for (const VarName& v : kVarNames) {
      if (!starts_with_nocase(after, v.name)) continue;
      std::string value = var_value(v.var);
      for (char& c : value)
        if (c == '\r' || c == '\n') c = ' ';
      out += value;
      i += v.name.size();
      break;
    }
  }
  if (out.size() > kMsgExpandedMax) out.resize(kMsgExpandedMax);
  return out;
}

std::string msg_next_line() {
  const std::string& raw = raw_line();
  if (raw.empty()) {
    state.expanded.clear();
    return state.expanded;
  }
  state.expanded = msg_expand(raw);
  return state.expanded;
}

bool msg_in_section() { return state.in_section; }

void msg_require(std::string_view name) {
  msg_select(name);
  if (msg_in_section()) return;
  std::string text = "Could not locate #" + std::string(name) + "# in gateway message file.";
  base::fatal_init(text);
}

}  // namespace messages
