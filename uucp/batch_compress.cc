// uucp/batch_compress.cc - news batches through the external compressor and
// decompressor.
#include "uucp/batch_compress.h"

#include <errno.h>
#include <stdio.h>

#include <string>

#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "ftn/command.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "uucp/job_writer.h"

namespace uucp {

namespace {

constexpr std::size_t kBlock = 16384;
constexpr long long kMinCompressed = 60;
constexpr const char* kTemp1 = "VESK1";
constexpr const char* kTemp2 = "VESK2";

// show - progress text in the progress window; the current window is kept.
void show(std::string_view text) {
  const int previous = console::status_screen.current_window;
  console::select_window(console::progress_window);
  console::window_write(text);
  console::select_window(previous);
}

bool fast_mode() { return config::cfg_defined("FASTCOMPRESS"); }

std::string feed_dir() { return uucp_spool_dir() + config::settings.myfeed + "/"; }

std::string quoted(std::string_view path) { return platform::shell_quote(path); }

// read_prefix - up to n bytes from the start of an open file.
std::string read_prefix(int handle, std::size_t n) {
  std::string out(n, '\0');
  std::size_t have = 0;
  while (have < n) {
    long r = platform::file_read(handle, out.data() + have, n - have);
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
  }
  out.resize(have);
  return out;
}

// TextFilter - the text-mode read of CRLF: a CR directly before an LF is
// dropped, also when the pair straddles two blocks.
struct TextFilter {
  bool enabled = false;
  bool pending_cr = false;

  void feed(const char* p, std::size_t n, std::string& out) {
    out.clear();
    if (!enabled) {
      out.assign(p, n);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (pending_cr) {
        pending_cr = false;
        if (p[i] != '\n') out += '\r';
      }
      if (p[i] == '\r')
        pending_cr = true;
      else
        out += p[i];
    }
  }
  void finish(std::string& out) {
    out.clear();
    if (pending_cr) out += '\r';
    pending_cr = false;
  }
};

// compressor - COMPRESS, or the system's compress program when it has no value.
std::string compressor() {
  std::string value = config::cfg_value("COMPRESS");
  return value.empty() ? "compress " : value;
}

std::string decompressor() {
  std::string value = config::cfg_value("DECOMPRESS");
  return value.empty() ? "compress -d" : value;
}

// is_plain_batch - the batch begins with "#! rnews" (not compressed yet);
// false also when it cannot be opened (reported).
bool is_plain_batch(const std::string& path) {
  int h = platform::file_open(path, platform::Mode::read, platform::Share::deny_write);
  if (h <= 0) {
    console::status_print("Error opening %s", path.c_str());
    return false;
  }
  const bool plain = read_prefix(h, 8) == "#! rnews";
  platform::file_close(h);
  return plain;
}

// program_failed - an exit status that reports an error. Status 2 is a
// warning for compress and gzip (compress: the output is not smaller; gzip:
// trailing garbage ignored); their output is complete then.
bool program_failed(int status) { return status != 0 && status != 2; }

// run_compressor - show and run a command line; false (reported) when it
// could not be started, or when it reported an error: a compressor that ran
// out of disk space leaves a truncated output that must never replace the
// batch.
bool run_compressor(const std::string& command) {
  show("Compress\r");
  console::status_print("Running: %s", command.c_str());
  int status = ftn::run_command(command);
  if (status < 0) {
    console::status_print("Could not execute - error %i", status);
    return false;
  }
  if (program_failed(status)) {
    console::status_print("Filter program failed (exit status %i), leaving uncompressed", status);
    return false;
  }
  return true;
}

void compress_default(const std::string& path) {
  platform::file_remove(kTemp1);
  platform::file_remove(kTemp2);
  if (!is_plain_batch(path)) return;
  console::status_print("Compressing %s", path.c_str());
  if (!run_compressor(compressor() + " <" + quoted(path) + " >" + kTemp1)) {
    platform::file_remove(kTemp1);
    return;
  }

  show("  Copying\r");
  int in = platform::file_open(kTemp1, platform::Mode::read, platform::Share::deny_write);
  if (in <= 0) {
    console::status_print("Error opening VESK1");
    return;
  }
  if (platform::file_length(in) < kMinCompressed) {
    console::status_print("Filter program failed, leaving uncompressed");
    platform::file_close(in);
    platform::file_remove(kTemp1);
    return;
  }
  console::status_print("Success!");

  // The compressed batch is written beside the plain one and renamed over it
  // only when complete: a failure leaves the plain batch as it was. The
  // compressor's output is binary data and is copied as it is.
  platform::OutputFile out;
  bool ok = out.open(path, false);
  if (ok) ok = out.write(config::cfg_defined("USING-GZIP") ? "#! gunbatch\n" : "#! cunbatch\n");
  std::string block(kBlock, '\0');
  while (ok) {
    show("r\r");
    long n = platform::file_read(in, block.data(), kBlock);
    if (n < 0) ok = false;
    if (n <= 0) break;
    show("w\r");
    ok = out.write(block.data(), static_cast<std::size_t>(n));
  }
  if (ok) ok = out.commit(false);
  if (!ok) {
    out.abort();
    console::status_print("Error recreating %s", path.c_str());
  }
  platform::file_close(in);
  platform::file_remove(kTemp1);
}

void compress_fast(const std::string& path) {
  const std::string temp = feed_dir() + "vesk.tmp";
  platform::file_remove(temp);
  if (!is_plain_batch(path)) return;
  console::status_print("Compressing %s", path.c_str());
  if (!run_compressor(compressor() + " <" + quoted(path) + " >" + quoted(temp))) {
    platform::file_remove(temp);
    return;
  }

  show("  Renaming\r");
  int h = platform::file_open(temp, platform::Mode::read, platform::Share::deny_write);
  if (h <= 0) {
    console::status_print("Error opening %s", temp.c_str());
    return;
  }
  const long long size = platform::file_length(h);
  platform::file_close(h);
  if (size < kMinCompressed) {
    console::status_print("Filter program failed, leaving uncompressed");
    platform::file_remove(temp);
    return;
  }
  // rename replaces the batch in one step; when it fails the batch stays.
  if (platform::file_rename(temp, path, false) != 0) {
    const int err = errno;
    console::status_print("Could not replace %s: %s, leaving uncompressed", path.c_str(),
                          platform::error_text(err).c_str());
    platform::file_remove(temp);
    return;
  }
  console::status_print("Success!");
}

// copy_after_marker - the batch without its first line into a new VESK1.
// False (reported) when VESK1 cannot be made in full.
bool copy_after_marker(int batch) {
  platform::file_seek(batch, 0, SEEK_SET);
  int out = platform::file_open(kTemp1, platform::Mode::create_truncate, platform::Share::deny_all);
  if (out <= 0) {
    console::status_print("Error opening VESK1");
    return false;
  }
  show("  Copying\r");
  TextFilter filter;
  filter.enabled = config::settings.crlf;
  bool in_marker = true;
  bool ok = true;
  std::string block(kBlock, '\0');
  std::string data;
  for (;;) {
    show("r\r");
    long n = platform::file_read(batch, block.data(), kBlock);
    if (n < 0) ok = false;
    if (n <= 0) break;
    std::size_t start = 0;
    if (in_marker) {
      std::size_t lf = std::string_view(block.data(), static_cast<std::size_t>(n)).find('\n');
      if (lf == std::string_view::npos) continue;
      in_marker = false;
      start = lf + 1;
    }
    filter.feed(block.data() + start, static_cast<std::size_t>(n) - start, data);
    show("w\r");
    if (!platform::file_write(out, data)) ok = false;
  }
  filter.finish(data);
  if (!platform::file_write(out, data)) ok = false;
  if (platform::file_close(out) != 0) ok = false;
  if (!ok) console::status_print("Error writing VESK1");
  return ok;
}

}  // namespace

void batch_compress(std::string_view name) {
  if (config::cfg_find("COMPRESS") == nullptr) return;
  const std::string path =
      name.find_first_of("/\\") == std::string_view::npos ? feed_dir() + std::string(name) : std::string(name);
  console::status_print("Compressing on-the-fly: %s", path.c_str());
  if (fast_mode())
    compress_fast(path);
  else
    compress_default(path);
}

int batch_open_for_reading(std::string_view path_view) {
  const std::string path(path_view);
  const bool fast = fast_mode();
  platform::file_remove(kTemp1);
  if (!fast) platform::file_remove(kTemp2);

  int batch = platform::file_open(path, platform::Mode::read, platform::Share::deny_write);
  if (batch <= 0) {
    const int err = errno;
    console::status_print("Error opening %s errno %i", path.c_str(), err);
    return -1;
  }
  const std::string head = read_prefix(batch, 5);
  const bool marker = head == "#! cu" || head == "#! gu" || head == "#! gz";
  if (!marker) {
    if (head.empty() || static_cast<unsigned char>(head[0]) != 0x1F) {
      console::status_print("No decompression needed.");
      platform::file_seek(batch, 0, SEEK_SET);
      return batch;
    }
    console::status_print("Host did not send compressed header, yet file appears compressed");
  }

  std::string command;
  if (fast) {
    platform::file_close(batch);
    command = decompressor() + " <" + quoted(path) + " >" + quoted(kTemp1);
  } else if (marker) {
    console::status_print("Decompressing on-the-fly: %s", path.c_str());
    const bool copied = copy_after_marker(batch);
    platform::file_close(batch);
    if (!copied) {
      platform::file_remove(kTemp1);
      return -1;
    }
    command = decompressor() + " <" + kTemp1 + " >" + kTemp2;
  } else {
    console::status_print("Decompressing on-the-fly: %s", path.c_str());
    platform::file_close(batch);
    command = decompressor() + " <" + quoted(path) + " >" + kTemp2;
  }

  show("Decomp..\r");
  console::status_print("Running: %s", command.c_str());
  errno = 0;
  const int status = ftn::run_command(command);
  // A decompressor that reports an error may have written part of the batch
  // (a corrupt or truncated file, a full disk): that part is not gated, and
  // the batch stays for the sysop.
  const char* output = fast ? kTemp1 : kTemp2;
  const auto drop_temporaries = [&] {
    platform::file_remove(output);
    if (!fast && marker) platform::file_remove(kTemp1);
  };
  if (status < 0) {
    const int err = errno;
    console::status_print("Could not execute - error %i dosseror %i", status, err);
    drop_temporaries();
    return -1;
  }
  if (program_failed(status)) {
    console::status_print("Filter program failed (exit status %i), nothing done", status);
    drop_temporaries();
    return -1;
  }

  int h = platform::file_open(output, platform::Mode::read, platform::Share::deny_write);
  if (h <= 0) {
    console::status_print("Error opening %s", output);
    return -1;
  }
  if (platform::file_length(h) <= 0) {
    platform::file_close(h);
    console::status_print("Filter program failed, nothing done");
    drop_temporaries();
    return 0;
  }
  console::status_print("Success converting data file");
  if (!fast && marker) platform::file_remove(kTemp1);
  return h;
}

}  // namespace uucp
