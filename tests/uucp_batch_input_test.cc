// tests/uucp_batch_input_test.cc - the buffered batch input gives what the
// handle's own line reads, reads and seeks give, across its 64 KiB blocks.
#include "uucp/batch_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ftn/line_reader.h"
#include "platform/file.h"
#include "tests/test_support.h"

namespace {

// The reference: a file as a string and a position.
struct Model {
  std::string bytes;
  std::size_t pos = 0;

  // read - n kept bytes, a CR directly before an LF dropped in text mode.
  std::string read(std::size_t n, bool text) {
    std::string out;
    while (out.size() < n && pos < bytes.size()) {
      const char c = bytes[pos++];
      if (text && c == '\r' && pos < bytes.size() && bytes[pos] == '\n') continue;
      out += c;
    }
    return out;
  }
};

// A file of lines of every kind: CR LF and LF ends, lone CRs, lines past 511
// characters, CRs where blocks end, NUL bytes.
std::string sample(std::size_t size) {
  std::string s;
  std::uint32_t x = 12345;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    const unsigned kind = (x >> 16) % 7;
    const std::size_t len = kind == 0 ? 600 + (x >> 8) % 900 : (x >> 8) % 80;
    s.append(len, static_cast<char>('a' + kind));
    if (kind == 1) s += '\r';
    if (kind == 2) s += "\r\r";
    if (kind == 3) s += '\0';
    s += kind % 2 ? "\r\n" : "\n";
  }
  s.resize(size);
  // CRs at the ends of the first blocks, with and without an LF after them.
  for (std::size_t at : {std::size_t(65535), std::size_t(2 * 65536 - 1)})
    if (at + 1 < s.size()) s[at] = '\r';
  if (2 * 65536 < s.size()) s[2 * 65536] = '\n';
  return s;
}

class BatchInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = sample(300000);
    dir_.write("batch", data_);
  }
  int open() {
    const int h = platform::file_open(dir_.file("batch"), platform::Mode::read, platform::Share::none);
    EXPECT_GT(h, 0);
    return h;
  }
  testing_support::ScratchDir dir_;
  std::string data_;
};

TEST_F(BatchInputTest, LinesAsTheLineReaderGivesThem) {
  for (const std::size_t max : {std::size_t(511), std::size_t(1), std::size_t(70)}) {
    const int a = open(), b = open();
    uucp::BatchInput input(a, 0);
    std::string mine, theirs;
    std::size_t lines = 0;
    for (;;) {
      const bool got = input.read_line(mine, max);
      const bool want = ftn::read_line(b, theirs, max);
      ASSERT_EQ(got, want) << "line " << lines << " max " << max;
      if (!got) break;
      ASSERT_EQ(mine, theirs) << "line " << lines << " max " << max;
      ASSERT_EQ(input.position(), platform::file_seek(b, 0, SEEK_CUR)) << "line " << lines;
      ++lines;
    }
    EXPECT_GT(lines, 1000u);
    platform::file_close(a);
    platform::file_close(b);
  }
}

TEST_F(BatchInputTest, ReadsSeeksAndLinesMixed) {
  for (const bool text : {false, true}) {
    const int h = open();
    uucp::BatchInput input(h, 0);
    Model model{data_};
    std::uint32_t x = text ? 99 : 7;
    for (int step = 0; step < 4000; ++step) {
      x = x * 1664525u + 1013904223u;
      const unsigned op = (x >> 24) % 4;
      if (op == 0) {
        // A seek within the block, back, forward past the block, or past the end.
        const long long target = (x >> 4) % 4 == 0 ? static_cast<long long>(data_.size()) + 10
                                                   : static_cast<long long>((x >> 3) % data_.size());
        input.seek(target);
        model.pos = static_cast<std::size_t>(target);
      } else if (op == 1) {
        std::string line;
        const bool got = input.read_line(line);
        // The line reader's rule on the model: CRs dropped, LF ends, 511 kept.
        std::string want;
        bool any = false;
        while (model.pos < model.bytes.size()) {
          any = true;
          const char c = model.bytes[model.pos++];
          if (c == '\r') continue;
          if (c == '\n') break;
          want += c;
          if (want.size() >= ftn::kLineMax) break;
        }
        ASSERT_EQ(got, any) << "step " << step;
        ASSERT_EQ(line, want) << "step " << step;
      } else {
        const std::size_t n = op == 2 ? (x >> 8) % 200 : (x >> 6) % 150000;
        std::string out = "prefix";
        const std::size_t got = input.read(n, text, out);
        const std::string want = model.read(n, text);
        ASSERT_EQ(got, want.size()) << "step " << step << " n " << n;
        ASSERT_EQ(out, "prefix" + want) << "step " << step;
      }
      ASSERT_EQ(input.position(), static_cast<long long>(model.pos)) << "step " << step;
    }
    platform::file_close(h);
  }
}

TEST_F(BatchInputTest, TextModeAtTheEndOfTheFile) {
  struct Case {
    std::string bytes;
    std::size_t n;
    std::string want;
    long long position;
  };
  const Case cases[] = {
      {"ab\r", 10, "ab\r", 3},          // a CR that ends the file is kept
      {"a\r\nb", 2, "a\n", 3},          // the LF after a dropped CR is read
      {"a\r\r\n", 2, "a\r", 2},         // the next CR is not consumed
      {"\r\n\r\n", 1, "\n", 2},
      {"", 5, "", 0},
  };
  for (const Case& c : cases) {
    dir_.write("small", c.bytes);
    const int h = platform::file_open(dir_.file("small"), platform::Mode::read, platform::Share::none);
    uucp::BatchInput input(h, 0);
    std::string out;
    EXPECT_EQ(input.read(c.n, true, out), c.want.size()) << c.bytes;
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(input.position(), c.position);
    platform::file_close(h);
  }
}

}  // namespace
