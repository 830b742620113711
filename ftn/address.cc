// ftn/address.cc - FTN address forms and the nodelist index check.
#include "ftn/address.h"

#include <cstdio>
#include <vector>

#include "base/text.h"
#include "config/store.h"
#include "console/status.h"
#include "platform/file.h"

namespace ftn {

// State shared by the address conversions. normal_sender decides whether ftn_host_to_address
// consults the nodelist at all. nodelist_verify clears nodelist_checking once it finds no usable
// index, so the lookup is not retried and its status line not repeated until the state is reset.
AddressState address_state;

void address_state_reset() { address_state = AddressState{}; }

namespace {

constexpr std::size_t kResultMax = 511;
constexpr const char* kHostDelimiters = ".-_:/";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tokenizer with strtok semantics: leading delimiters skipped, no empty tokens.
class Tokens {
 public:
  // Only a view is kept, so the text must outlive the tokenizer and the tokens it hands out.
  explicit Tokens(std::string_view text) : text_(text) {}
  bool next(std::string_view delimiters, std::string_view& token) {
    while (pos_ < text_.size() && delimiters.find(text_[pos_]) != std::string_view::npos) ++pos_;
    if (pos_ >= text_.size()) return false;
    std::size_t end = pos_;
    while (end < text_.size() && delimiters.find(text_[end]) == std::string_view::npos) ++end;
    token = text_.substr(pos_, end - pos_);
    // Only the one delimiter that ended the token is consumed; further ones are skipped by the
    // next call with its own set, which may differ.
    pos_ = end < text_.size() ? end + 1 : end;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string cut(std::string s, std::size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// dash_host - the dash rules: one to four numbers over the SENDTO address.
bool dash_host(std::string_view host, base::FtnAddress& a) {
  Tokens tokens(host);
  std::string_view t;
  // Here ":" and "/" do not split, so they stay inside the first token; the later calls split at
  // them as well.
  if (!tokens.next(".-_", t)) return true;  // empty host: the SENDTO address
  if (!is_digit(t[0])) return false;
  a.node = base::ftn_number(t);
  if (!tokens.next(kHostDelimiters, t) || !is_digit(t[0])) return true;
  a.net = a.node;
  a.node = base::ftn_number(t);
  if (!tokens.next(kHostDelimiters, t) || !is_digit(t[0])) return true;
  a.point = base::ftn_number(t);
  if (!tokens.next(kHostDelimiters, t) || !is_digit(t[0])) return true;
  // The fourth number shows that the first was a zone, so each value moves up one place.
  // "1-234-56-7" has by now net 1, node 234 and point 56; it ends as zone 1, net 234, node 56,
  // point 7. With three numbers the zone of SENDTO stays and the last one is the point.
  a.zone = a.net;
  a.net = a.node;
  a.node = a.point;
  a.point = base::ftn_number(t);
  return true;
}

// fnz_host - the fnz rules: [p<point>.]f<node>.n<net>.z<zone>. With
// any_case, letters are compared without regard to case.
bool fnz_host(std::string_view host, base::FtnAddress& a, bool any_case) {
  Tokens tokens(host);
  std::string_view t;
  auto letter = [any_case](std::string_view tok) { return any_case ? base::ascii_lower(tok[0]) : tok[0]; };
  // A failure further down can leave the address partly overwritten, so callers must discard it
  // when the result is false.
  if (!tokens.next(kHostDelimiters, t)) return false;
  if (letter(t) == 'p') {
    a.point = base::ftn_number(t.substr(1));
    if (!tokens.next(kHostDelimiters, t) || letter(t) != 'f') return false;
  } else if (letter(t) != 'f') {
    return false;
  }
  a.node = base::ftn_number(t.substr(1));
  if (!tokens.next(kHostDelimiters, t) || letter(t) != 'n') return false;
  a.net = base::ftn_number(t.substr(1));
  if (!tokens.next(kHostDelimiters, t) || letter(t) != 'z') return false;
  a.zone = base::ftn_number(t.substr(1));
  // Whatever follows the zone is not looked at, so a domain after "p7.f56.n234.z1" is accepted.
  return true;
}

// WordReader - 16-bit little-endian words of an open file through a large buffer.
class WordReader {
 public:
  explicit WordReader(int file) : file_(file), buf_(64 * 1024) {}
  bool next(std::uint16_t& word) {
    // This is a loop because one read may deliver a single byte, which is not yet a word. An odd
    // last byte of the file is dropped.
    while (have_ - pos_ < 2) {
      // Keep an odd byte left over from the previous chunk.
      std::size_t rest = have_ - pos_;
      if (rest) buf_[0] = buf_[pos_];
      long n = platform::file_read(file_, buf_.data() + rest, buf_.size() - rest);
      if (n <= 0) return false;
      have_ = rest + static_cast<std::size_t>(n);
      pos_ = 0;
    }
    word = static_cast<std::uint16_t>(buf_[pos_] | (buf_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }

 private:
  int file_;
  std::vector<unsigned char> buf_;
  std::size_t pos_ = 0, have_ = 0;
};

}  // namespace

std::string ftn_host_to_address(std::string_view name, std::string_view host) {
  // The first field of SENDTO, as the settings read it.
  const std::string_view sendto = base::first_field(config::cfg_value("SENDTO"));
  if (sendto.empty()) return {};
  base::FtnAddress a;
  base::ftn_parse(sendto, a);
  // SENDTO supplies the zone, net and node that a short host leaves out, but its point is not
  // inherited. With SENDTO 1:234/56.7, host "99" means zone 1, net 234, node 99, point 0.
  a.point = 0;

  bool ok;
  // The first letter alone selects the rules and there is no second try: "foo" fails as an fnz
  // host and gives an empty result.
  if (!host.empty() && (base::ascii_lower(host[0]) == 'f' || base::ascii_lower(host[0]) == 'p'))
    ok = fnz_host(host, a, /*any_case=*/true);
  else
    ok = dash_host(host, a);
  if (!ok) return {};

  // normal_sender is tested first, so other senders cause no index scan and no status lines. The
  // point takes no part in the check.
  if (address_state.normal_sender && !nodelist_verify(a.zone, a.net, a.node)) return {};
  return cut(base::ftn_format(a) + " " + std::string(name), kResultMax);
}

std::string fnz_to_dash(std::string_view host) {
  base::FtnAddress a;
  if (!fnz_host(host, a, /*any_case=*/false)) return {};
  char buf[32];
  // The order is reversed from the host name: "p7.f56.n234.z1" becomes "1-234-56-7", which
  // dash_host reads back to the same four numbers.
  std::snprintf(buf, sizeof buf, "%u-%u-%u-%u", unsigned(a.zone), unsigned(a.net),
                unsigned(a.node), unsigned(a.point));
  return buf;
}

std::string fnz_user_to_dash(std::string_view address) {
  std::size_t at = address.find('@');
  if (at == std::string_view::npos) return "vesk";
  std::string dash = fnz_to_dash(address.substr(at + 1));
  if (dash.empty()) return "vesk";
  return cut(std::string(address.substr(0, at)) + "@" + dash, kResultMax);
}

bool nodelist_verify(unsigned zone, unsigned net, unsigned node) {
  // An address passes whenever no check can be made; false comes only from the search itself.
  if (!address_state.nodelist_checking) return true;
  if (!config::cfg_defined("NODELIST")) {
    address_state.nodelist_checking = false;
    return true;
  }
  // Nothing is put between the two parts, so a path separator has to come from the NODELIST value.
  std::string path = std::string(config::cfg_value("NODELIST")) + "NODELIST.VSK";
  int file = platform::file_open(path, platform::Mode::read, platform::Share::deny_write);
  if (file <= 0) {
    address_state.nodelist_checking = false;
    console::status_print("NODELIST.VSK not found; not verifying nodelist addresses internally.");
    return true;
  }
  if (platform::file_length(file) == 0) {
    console::status_print("Nodelist index is empty!");
    platform::file_close(file);
    address_state.nodelist_checking = false;
    return true;
  }
  console::status_print("Verifying address in nodelist file: %u:%u/%u", zone, net, node);
  bool found = nodelist_search(file, zone, net, node);
  platform::file_close(file);
  console::status_print(found ? "Address verified." : "Address could not be found.");
  return found;
}

bool nodelist_search(int file, unsigned zone, unsigned net, unsigned node) {
  // The search starts at the beginning whatever the file position was, and leaves the file open
  // for the caller to close.
  if (platform::file_seek(file, 0, SEEK_SET) < 0) return false;
  WordReader words(file);
  unsigned cur_zone = 0, cur_net = 0, cur_node = 0;
  std::uint16_t w;
  while (words.next(w)) {
    if (w == 65535) {
      if (!words.next(w)) break;
      // 65535 announces a zone and also sets the net to the same number, so the words 65535, 1
      // match 1:1/0 at once. If 65534, 234, 56 follow, they match 1:234/0 and then 1:234/56.
      cur_zone = cur_net = w;
      cur_node = 0;
    } else if (w == 65534) {
      if (!words.next(w)) break;
      cur_net = w;
      cur_node = 0;
    } else {
      cur_node = w;
    }
    if (cur_zone == zone && cur_net == net && cur_node == node) return true;
  }
  return false;
}

}  // namespace ftn
