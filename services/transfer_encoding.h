// services/transfer_encoding.h - the encodings the file server sends binary
// files in: uuencode lines and base64 lines.
//
// uuencode: lines of at most 45 input bytes, each a length character (the
// byte count + 32) followed by four characters for every group of three
// bytes (the 6-bit values, most significant first, written as value + 32,
// the value 0 as the grave accent "`"); a last group shorter than three bytes
// is padded with zero bytes. base64: the standard alphabet with "="
// padding, in lines of 60 characters (45 input bytes), the last shorter.
// Every line ends in a line feed. Both work on any amount of input at a
// time and hold nothing but the bytes of one unfinished base64 line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace services {

constexpr std::size_t kEncodedLineBytes = 45;  // input bytes of a full line

// uuencode_lines - the uuencoded lines of data appended to out.
void uuencode_lines(std::string_view data, std::string& out);
// uuencoded_size - the characters uuencode_lines writes for n bytes.
std::size_t uuencoded_size(std::size_t n);

// Base64Lines - a base64 encoder fed in pieces of any size.
class Base64Lines {
 public:
  // add - encode data, appending every line that is complete to out.
  void add(std::string_view data, std::string& out);
  // finish - the last, shorter line (with its padding) when one is open.
  void finish(std::string& out);

 private:
  unsigned char pending_[kEncodedLineBytes] = {};
  std::size_t pending_size_ = 0;
};

}  // namespace services
