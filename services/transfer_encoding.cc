// services/transfer_encoding.cc - uuencode and base64 lines.
#include "services/transfer_encoding.h"

#include <algorithm>

namespace services {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// uu_char - one 6-bit value as uuencode writes it.
constexpr char uu_char(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); }

// UuPairs - the two characters of every 12-bit value, so that a group of
// three bytes takes two lookups.
struct UuPairs {
  char pair[4096][2];
  constexpr UuPairs() : pair{} {
    for (unsigned v = 0; v < 4096; ++v) pair[v][0] = uu_char(v >> 6), pair[v][1] = uu_char(v & 63);
  }
};
constexpr UuPairs kUuPairs;

// uu_line - one line of at most 45 bytes written at p; returns the end.
char* uu_line(const unsigned char* in, std::size_t n, char* p) {
  *p++ = static_cast<char>(n + 32);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
    const char* hi = kUuPairs.pair[v >> 12];
    const char* lo = kUuPairs.pair[v & 4095];
    p[0] = hi[0], p[1] = hi[1], p[2] = lo[0], p[3] = lo[1];
    p += 4;
  }
  if (i < n) {  // a short group, padded with zero bytes
    const unsigned b1 = i + 1 < n ? in[i + 1] : 0;
    const unsigned v = unsigned(in[i]) << 16 | b1 << 8;
    p[0] = uu_char(v >> 18);
    p[1] = uu_char(v >> 12 & 63);
    p[2] = uu_char(v >> 6 & 63);
    p[3] = uu_char(0);
    p += 4;
  }
  *p++ = '\n';
  return p;
}

// b64_line - one base64 line of at most 45 bytes written at p; returns the end.
char* b64_line(const unsigned char* in, std::size_t n, char* p) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
    p[0] = kBase64[v >> 18];
    p[1] = kBase64[v >> 12 & 63];
    p[2] = kBase64[v >> 6 & 63];
    p[3] = kBase64[v & 63];
    p += 4;
  }
  if (i < n) {
    const bool two = i + 1 < n;
    const unsigned v = unsigned(in[i]) << 16 | (two ? unsigned(in[i + 1]) << 8 : 0u);
    p[0] = kBase64[v >> 18];
    p[1] = kBase64[v >> 12 & 63];
    p[2] = two ? kBase64[v >> 6 & 63] : '=';
    p[3] = '=';
    p += 4;
  }
  *p++ = '\n';
  return p;
}

// b64_size - the characters of the base64 lines of n bytes.
std::size_t b64_size(std::size_t n) {
  const std::size_t full = n / kEncodedLineBytes, rest = n % kEncodedLineBytes;
  return full * 61 + (rest ? (rest + 2) / 3 * 4 + 1 : 0);
}

}  // namespace

std::size_t uuencoded_size(std::size_t n) {
  const std::size_t full = n / kEncodedLineBytes, rest = n % kEncodedLineBytes;
  return full * 62 + (rest ? 1 + (rest + 2) / 3 * 4 + 1 : 0);
}

void uuencode_lines(std::string_view data, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + uuencoded_size(data.size()));
  char* p = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t pos = 0; pos < data.size(); pos += kEncodedLineBytes)
    p = uu_line(in + pos, std::min(kEncodedLineBytes, data.size() - pos), p);
}

void Base64Lines::add(std::string_view data, std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  // Complete the line begun by an earlier piece.
  if (pending_size_ > 0) {
    const std::size_t take = std::min(n, kEncodedLineBytes - pending_size_);
    for (std::size_t i = 0; i < take; ++i) pending_[pending_size_ + i] = in[i];
    pending_size_ += take;
    in += take;
    n -= take;
    if (pending_size_ < kEncodedLineBytes) return;
    const std::size_t start = out.size();
    out.resize(start + 61);
    b64_line(pending_, kEncodedLineBytes, out.data() + start);
    pending_size_ = 0;
  }
  const std::size_t full = n / kEncodedLineBytes * kEncodedLineBytes;
  const std::size_t start = out.size();
  out.resize(start + b64_size(full));
  char* p = out.data() + start;
  for (std::size_t pos = 0; pos < full; pos += kEncodedLineBytes) p = b64_line(in + pos, kEncodedLineBytes, p);
  for (std::size_t i = full; i < n; ++i) pending_[pending_size_++] = in[i];
}

void Base64Lines::finish(std::string& out) {
  if (pending_size_ == 0) return;
  const std::size_t start = out.size();
  out.resize(start + b64_size(pending_size_));
  b64_line(pending_, pending_size_, out.data() + start);
  pending_size_ = 0;
}

}  // namespace services
