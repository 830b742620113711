// tests/services_transfer_encoding_test.cc - uuencode and base64 lines,
// checked byte for byte against Debian's uuencode (sharutils) and base64
// (coreutils) for sizes around every line and group boundary, and for
// base64 fed in pieces of every awkward size.
#include "services/transfer_encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using testing_support::ScratchDir;

// Sizes at the edges of groups (3 bytes) and lines (45 bytes).
const std::vector<std::size_t> kSizes = {0, 1, 2, 3, 4, 44, 45, 46, 89, 90, 91, 134, 135, 1000, 45000, 45001, 100000};

std::string bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  // The values that uuencode writes specially (0) and the top of the range.
  if (n > 2) s[0] = '\0', s[1] = '\xFF', s[2] = '\0';
  return s;
}

bool have(const char* program) {
  return testing_support::run_program(std::string("command -v ") + program + " >/dev/null", ".").exit_code == 0;
}

TEST(TransferEncoding, UuencodeMatchesSharutils) {
  if (!have("uuencode")) GTEST_SKIP() << "uuencode (sharutils) is not installed";
  ScratchDir dir;
  for (std::size_t n : kSizes) {
    SCOPED_TRACE(n);
    const std::string data = bytes(n, unsigned(n));
    dir.write("in", data);
    const auto r = testing_support::run_program("uuencode in name > out", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // GNU uuencode: "begin 644 name", the lines, a "`" line, "end".
    std::string expected = dir.read("out");
    expected = expected.substr(expected.find('\n') + 1);
    expected.resize(expected.size() - std::string("`\nend\n").size());
    std::string got;
    services::uuencode_lines(data, got);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.size(), services::uuencoded_size(n));
  }
}

TEST(TransferEncoding, UuencodeAppends) {
  std::string out = "begin\n";
  services::uuencode_lines(std::string("\0\0\0", 3), out);
  services::uuencode_lines("Cat", out);
  EXPECT_EQ(out, "begin\n#````\n#0V%T\n");
}

TEST(TransferEncoding, Base64MatchesCoreutilsInAnyPieces) {
  if (!have("base64")) GTEST_SKIP() << "base64 is not installed";
  ScratchDir dir;
  for (std::size_t n : kSizes) {
    const std::string data = bytes(n, unsigned(n) + 7);
    dir.write("in", data);
    const auto r = testing_support::run_program("base64 -w 60 in > out", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string expected = dir.read("out");
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(44), std::size_t(46), std::size_t(45000),
                              std::size_t(1) << 20}) {
      SCOPED_TRACE(std::to_string(n) + " bytes in pieces of " + std::to_string(piece));
      services::Base64Lines encoder;
      std::string got;
      for (std::size_t pos = 0; pos < data.size(); pos += piece)
        encoder.add(std::string_view(data).substr(pos, piece), got);
      encoder.finish(got);
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(TransferEncoding, Base64Padding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"f", "Zg==\n"}, {"fo", "Zm8=\n"}, {"foo", "Zm9v\n"}, {"foob", "Zm9vYg==\n"}};
  for (const auto& c : cases) {
    services::Base64Lines encoder;
    std::string got;
    encoder.add(c.in, got);
    encoder.finish(got);
    EXPECT_EQ(got, c.out) << c.in;
  }
}

}  // namespace
