// tests/base_report_test.cc - formatted texts cut to their buffer size.
#include "base/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>

namespace {

std::string cut(std::size_t cap, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = base::format_cut(cap, format, ap);
  va_end(ap);
  return out;
}

// Texts of every length around the short buffer a text is first formatted
// into, and caps below and above it, come out whole or cut to cap - 1.
TEST(FormatCut, WholeOrCutToTheCap) {
  for (const std::size_t cap : {std::size_t(2), std::size_t(100), std::size_t(256), std::size_t(257),
                                std::size_t(1024), std::size_t(8192)})
    for (const std::size_t length : {0, 1, 99, 100, 254, 255, 256, 257, 1023, 1024, 5000, 9000}) {
      const std::string text(length, 'x');
      const std::string got = cut(cap, "%s|%d", text.c_str(), 42);
      const std::string whole = text + "|42";
      EXPECT_EQ(got, whole.substr(0, std::min(whole.size(), cap - 1))) << cap << " " << length;
    }
  EXPECT_EQ(cut(1024, "plain"), "plain");
  // One "%s" is put together directly: the same text, the same cut.
  for (const std::size_t cap : {std::size_t(1), std::size_t(5), std::size_t(12), std::size_t(1024)}) {
    EXPECT_EQ(cut(cap, "Found %s here", "name"), std::string("Found name here").substr(0, cap - 1)) << cap;
    EXPECT_EQ(cut(cap, "%s", "abcdef"), std::string("abcdef").substr(0, cap - 1)) << cap;
  }
  EXPECT_EQ(cut(1024, "a %s b %d", "x", 5), "a x b 5");
  EXPECT_EQ(cut(1024, "100%% %s", "sure"), "100% sure");
}

}  // namespace
