// tests/uucp_batch_compress_test.cc - news batches through the real compress
// and gzip programs, and back through the decompressing opener.
#include "uucp/batch_compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/store.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tests/console_test_util.h"
#include "tests/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// A batch of a few articles, large enough that both the batch and its
// compressed form take more than one 16384-byte block.
std::string make_batch() {
  std::string body;
  std::uint32_t x = 12345;
  while (body.size() < 60000) {
    x = x * 1103515245u + 12345u;
    body += static_cast<char>('a' + (x >> 16) % 26);
    if ((x >> 8) % 9 == 0) body += (x >> 4) % 7 == 0 ? '\n' : ' ';
  }
  body += '\n';
  return "#! rnews " + std::to_string(body.size()) + "\n" + body;
}

class BatchCompress : public testing_support::GatewayStatusTest {
 protected:
  void SetUp() override {
    GatewayStatusTest::SetUp();
    // Blanks and a quote in the spool path: every path reaches the shell
    // quoted, or the commands break.
    spool_ = dir_.path() + "/spool dir's";
    dir_.mkdir("spool dir's/feed");
  }
  // configure - the store holds lines (SPOOL first); MYFEED is "feed".
  void configure(const std::string& lines) {
    testing_support::load_main_text("SPOOL " + spool_ + "\n" + lines);
    config::settings.myfeed = "feed";
  }
  std::string batch_path(const std::string& name = "D.gateN0001") const {
    return spool_ + "/feed/" + name;
  }
  std::string read(const std::string& path) const {
    std::string out;
    platform::read_whole_file(path, out);
    return out;
  }
  void write(const std::string& path, const std::string& data) const {
    platform::OutputFile f;
    ASSERT_TRUE(f.open(path, false));
    ASSERT_TRUE(f.write(data));
    ASSERT_TRUE(f.commit(false));
  }
  // open_and_read - batch_open_for_reading and the whole content behind it.
  std::string open_and_read(const std::string& path, int* result = nullptr) {
    int h = uucp::batch_open_for_reading(path);
    if (result) *result = h;
    if (h <= 0) return "<" + std::to_string(h) + ">";
    std::string out;
    char buf[4096];
    long n;
    while ((n = platform::file_read(h, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    platform::file_close(h);
    return out;
  }
  Lines status() {
    Lines lines = testing_support::unstamp(out_, "\n");
    out_.clear();
    return lines;
  }
  // leftovers - names in the feed directory and the current directory other
  // than the batch itself.
  Lines leftovers(const std::string& keep = "D.gateN0001") const {
    Lines names;
    for (const std::string& d : {spool_ + "/feed", dir_.path()})
      for (const auto& e : std::filesystem::directory_iterator(d)) {
        std::string n = e.path().filename().string();
        if (n != keep && n != "spool dir's") names.push_back(n);
      }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string spool_;
};

TEST_F(BatchCompress, DefaultModeRoundTrip) {
  struct Case {
    const char* config;
    const char* marker;
    const char* command;  // the compress command before the redirections
  } cases[] = {
      {"COMPRESS compress\nDECOMPRESS compress -d\n", "#! cunbatch\n", "compress"},
      {"COMPRESS gzip -c\nDECOMPRESS gzip -dc\nUSING-GZIP\n", "#! gunbatch\n", "gzip -c"},
      // COMPRESS without a value is the system's compress; so is an empty DECOMPRESS.
      {"COMPRESS\n", "#! cunbatch\n", "compress "},
  };
  const std::string batch = make_batch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    configure(c.config);
    const std::string path = batch_path();
    write(path, batch);
    out_.clear();
    uucp::batch_compress("D.gateN0001");
    const std::string packed = read(path);
    ASSERT_EQ(packed.substr(0, 12), c.marker);
    EXPECT_GT(packed.size(), 16384u + 12);
    EXPECT_LT(packed.size(), batch.size());
    EXPECT_EQ(status(), (Lines{"Compressing on-the-fly: " + path, "Compressing " + path,
                               std::string("Running: ") + c.command + " <" + platform::shell_quote(path) + " >VESK1",
                               "Success!"}));
    EXPECT_EQ(leftovers(), Lines{});

    int h = 0;
    EXPECT_EQ(open_and_read(path, &h), batch);
    Lines lines = status();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Decompressing on-the-fly: " + path);
    EXPECT_EQ(lines[2], "Success converting data file");
    // The decompressed data lives in VESK2 until the next call.
    EXPECT_EQ(leftovers(), Lines{"VESK2"});
    dir_.remove("VESK2");
  }
}

TEST_F(BatchCompress, FastModeRoundTrip) {
  configure("FASTCOMPRESS\nCOMPRESS gzip -c\nDECOMPRESS gzip -dc\n");
  const std::string batch = make_batch();
  const std::string path = batch_path();
  write(path, batch);
  uucp::batch_compress(path);  // a path is used as it is
  const std::string packed = read(path);
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");  // no marker line in fast mode
  const std::string temp = spool_ + "/feed/vesk.tmp";
  EXPECT_EQ(status(), (Lines{"Compressing on-the-fly: " + path, "Compressing " + path,
                             "Running: gzip -c <" + platform::shell_quote(path) + " >" + platform::shell_quote(temp),
                             "Success!"}));
  EXPECT_EQ(leftovers(), Lines{});

  EXPECT_EQ(open_and_read(path), batch);
  EXPECT_EQ(status(), (Lines{"Host did not send compressed header, yet file appears compressed",
                             "Running: gzip -dc <" + platform::shell_quote(path) + " >'VESK1'",
                             "Success converting data file"}));
}

TEST_F(BatchCompress, BatchesThatStayAsTheyAre) {
  const std::string batch = make_batch();
  struct Case {
    const char* config;
    std::string content;
    Lines status;  // after "Compressing on-the-fly: ", {P} the path, {Q} and {T}
                   // the quoted path and vesk.tmp path
  } cases[] = {
      // Already compressed, in both modes: not compressed again.
      {"COMPRESS compress\n", "#! cunbatch\n\x1f\x9d\x90 data", {}},
      {"COMPRESS compress\nFASTCOMPRESS\n", "\x1f\x9d\x90 compressed data", {}},
      // A compressor that writes fewer than 60 bytes.
      {"COMPRESS head -c 59\n", batch,
       {"Compressing {P}", "Running: head -c 59 <{Q} >VESK1", "Filter program failed, leaving uncompressed"}},
      {"COMPRESS head -c 59\nFASTCOMPRESS\n", batch,
       {"Compressing {P}", "Running: head -c 59 <{Q} >{T}", "Filter program failed, leaving uncompressed"}},
      // A compressor that fails after writing part of its output (a full
      // disk): the truncated output never replaces the batch.
      {"COMPRESS sh -c 'head -c 100; exit 1'\n", batch,
       {"Compressing {P}", "Running: sh -c 'head -c 100; exit 1' <{Q} >VESK1",
        "Filter program failed (exit status 1), leaving uncompressed"}},
      {"COMPRESS sh -c 'head -c 100; exit 1'\nFASTCOMPRESS\n", batch,
       {"Compressing {P}", "Running: sh -c 'head -c 100; exit 1' <{Q} >{T}",
        "Filter program failed (exit status 1), leaving uncompressed"}},
      // A compressor that cannot be started.
      {"COMPRESS no-such-compressor-xyz\n", batch,
       {"Compressing {P}", "Running: no-such-compressor-xyz <{Q} >VESK1", "Could not execute - error -127"}},
  };
  const std::string path = batch_path();
  const std::pair<std::string, std::string> fields[] = {
      {"{P}", path},
      {"{Q}", platform::shell_quote(path)},
      {"{T}", platform::shell_quote(spool_ + "/feed/vesk.tmp")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.config);
    configure(c.config);
    write(path, c.content);
    out_.clear();
    uucp::batch_compress("D.gateN0001");
    EXPECT_EQ(read(path), c.content);
    Lines expected{"Compressing on-the-fly: " + path};
    for (std::string line : c.status) {
      for (const auto& [field, value] : fields)
        for (std::size_t p; (p = line.find(field)) != std::string::npos;) line.replace(p, field.size(), value);
      expected.push_back(line);
    }
    EXPECT_EQ(status(), expected);
    EXPECT_EQ(leftovers(), Lines{});
  }
}

TEST_F(BatchCompress, NothingWithoutCompressOrBatch) {
  configure("DECOMPRESS compress -d\n");
  write(batch_path(), make_batch());
  uucp::batch_compress("D.gateN0001");
  EXPECT_EQ(read(batch_path()), make_batch());
  EXPECT_EQ(status(), Lines{});

  configure("COMPRESS compress\n");
  uucp::batch_compress("D.missing");
  EXPECT_EQ(status(), (Lines{"Compressing on-the-fly: " + batch_path("D.missing"),
                             "Error opening " + batch_path("D.missing")}));
}

TEST_F(BatchCompress, NameWithShellCharacters) {
  // A spool name that would run a command if it reached the shell unquoted.
  const std::string name = "it's a $(touch pwned) `touch pwned2`; batch";
  const std::string batch = make_batch();
  for (const char* mode : {"", "FASTCOMPRESS\n"}) {
    SCOPED_TRACE(mode);
    configure(std::string(mode) + "COMPRESS gzip -c\nDECOMPRESS gzip -dc\n");
    write(batch_path(name), batch);
    uucp::batch_compress(name);
    EXPECT_EQ(static_cast<unsigned char>(read(batch_path(name))[0]), *mode ? 0x1Fu : '#');
    EXPECT_NE(read(batch_path(name)), batch);
    EXPECT_EQ(open_and_read(batch_path(name)), batch);
    platform::file_remove("VESK1");
    platform::file_remove("VESK2");
    EXPECT_EQ(leftovers(name), Lines{});
  }
}

TEST_F(BatchCompress, OpenForReading) {
  configure("COMPRESS compress\nDECOMPRESS compress -d\n");
  const std::string batch = make_batch();
  const std::string path = batch_path();

  // A plain batch comes back as it is, from its start.
  write(path, batch);
  EXPECT_EQ(open_and_read(path), batch);
  EXPECT_EQ(status(), Lines{"No decompression needed."});

  // Compressed data without a marker line is decompressed all the same.
  ASSERT_EQ(testing_support::run_program("compress -c <" + platform::shell_quote(path) + " >raw.Z", dir_.path()).exit_code,
            0);
  const std::string raw = read(dir_.file("raw.Z"));
  ASSERT_EQ(static_cast<unsigned char>(raw[0]), 0x1F);
  write(path, raw);
  EXPECT_EQ(open_and_read(path), batch);
  EXPECT_EQ(status(), (Lines{"Host did not send compressed header, yet file appears compressed",
                             "Decompressing on-the-fly: " + path,
                             "Running: compress -d <" + platform::shell_quote(path) + " >VESK2",
                             "Success converting data file"}));

  // With CRLF the file is read in text mode: a batch whose line feeds became
  // CR LF on the way is restored before it reaches the decompressor.
  std::string crlf = "#! cunbatch\r\n";
  for (char ch : raw) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  write(path, crlf);
  config::settings.crlf = true;
  EXPECT_EQ(open_and_read(path), batch);
  config::settings.crlf = false;
  EXPECT_EQ(leftovers(), (Lines{"VESK2", "raw.Z"}));
  status();
}

TEST_F(BatchCompress, OpenForReadingFailures) {
  const std::string path = batch_path();
  write(path, "#! cunbatch\n\x1f\x9d\x90 not really compressed\n");
  struct Case {
    const char* config;
    std::string file;
    int result;
    std::string last_status;
  } cases[] = {
      {"DECOMPRESS true\n", path, 0, "Filter program failed, nothing done"},
      {"DECOMPRESS no-such-decompressor-xyz\n", path, -1, "Could not execute - error -127 dosseror "},
      // A program that reports an error: its output, complete or not, is not used.
      {"DECOMPRESS sh -c 'cat; exit 1'\n", path, -1, "Filter program failed (exit status 1), nothing done"},
      {"DECOMPRESS sh -c 'cat; exit 3'\nFASTCOMPRESS\n", path, -1,
       "Filter program failed (exit status 3), nothing done"},
      {"DECOMPRESS compress -d\n", path, -1, "Filter program failed (exit status 1), nothing done"},
      {"DECOMPRESS gzip -dc\n", path, -1, "Filter program failed (exit status 1), nothing done"},
      {"", batch_path("D.missing"), -1, "Error opening " + batch_path("D.missing") + " errno 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    configure(c.config);
    int h = 99;
    open_and_read(c.file, &h);
    EXPECT_EQ(h, c.result);
    Lines lines = status();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(0, c.last_status.size()), c.last_status);
    // Nothing of a failed decompression stays behind to be read.
    EXPECT_EQ(leftovers(), Lines{});
  }
}

TEST_F(BatchCompress, DecompressorWarningStatus) {
  // Status 2 is a warning of compress and gzip (gzip: trailing garbage
  // ignored): the output is complete and used.
  configure("DECOMPRESS gzip -dcq\n");
  const std::string batch = make_batch();
  const std::string path = batch_path();
  write(path, batch);
  ASSERT_EQ(testing_support::run_program("gzip -c <" + platform::shell_quote(path) + " >raw.gz", dir_.path()).exit_code,
            0);
  write(path, "#! gunbatch\n" + read(dir_.file("raw.gz")) + "trailing garbage");
  dir_.write("tail.gz", read(dir_.file("raw.gz")) + "trailing garbage");
  EXPECT_EQ(testing_support::run_program("gzip -dcq <tail.gz >/dev/null; echo $?", dir_.path()).output, "2\n");
  int h = 0;
  EXPECT_EQ(open_and_read(path, &h), batch);
  EXPECT_GT(h, 0);
  EXPECT_EQ(status().back(), "Success converting data file");

  // A stand-in that exits with 2 after writing everything is taken the same way.
  configure("DECOMPRESS sh -c 'cat; exit 2'\n");
  write(path, "#! gunbatch\n" + batch);
  EXPECT_EQ(open_and_read(path), batch);
  status();
}

}  // namespace
