// driver/startup.cc - start-up and shutdown services.
//
// The run lock keeps a second copy from working on the same installation;
// the work
// buffers are sized from MAX_FIDONET, SPLIT and MAX_USENET; the sequence file
// carries the message and job counters from run to run.
//
// Diagnostics: a held lock is reported on standard error; every other
// start-up failure on the failure screen (exit code 1).
#include "driver/startup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/run_state.h"
#include "base/text.h"
#include "base/work_buffers.h"
#include "config/keywords.h"
#include "config/reader.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "messages/message_file.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/lockfile.h"
#include "platform/path.h"
#include "platform/process.h"
#include "uucp/input_removal.h"
#include "uucp/job_writer.h"

namespace driver {

namespace {

constexpr const char* kSequenceFile = "SEQUENCE.VSK";

struct LockState {
  int handle = 0;
  std::string path;
} lock_state;

// number_value - decimal value of a keyword, read like every numeric setting.
std::uint32_t number_value(const char* keyword) {
  return config::config_number(config::cfg_value(keyword));
}

// try_reserve - make room for n bytes in buf; false when memory is refused.
bool try_reserve(std::string& buf, std::size_t n) {
  try {
    std::string fresh;
    fresh.reserve(n);
    buf.swap(fresh);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

void put_le32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get_le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

}  // namespace

void lock_acquire(const std::string& program_path) {
  lock_state.path = platform::lock_name_for(program_path, ".");
  std::string err;
  switch (platform::lock_take(lock_state.path, lock_state.handle, err)) {
    case platform::LockResult::acquired:
      return;
    case platform::LockResult::held:
      std::fprintf(stderr, "Program %s is already running; aborting.\n", program_path.c_str());
      break;
    case platform::LockResult::error:
      std::fprintf(stderr, "Could not open lock file %s: %s\n", lock_state.path.c_str(),
                   err.c_str());
      break;
  }
  base::run.exit_handler_armed = false;
  std::exit(1);
}

int lock_release(const std::string& program_path) {
  if (lock_state.path.empty()) lock_state.path = platform::lock_name_for(program_path, ".");
  if (lock_state.path.empty()) return 0;
  return platform::lock_drop(lock_state.path, lock_state.handle);
}

void memory_allocate() {
  console::status_print("Allocating memory");

  // Sized in 64 bits so that an absurd SPLIT cannot wrap to a small buffer.
  std::uint64_t fido = number_value("MAX_FIDONET");
  if (fido == 0) fido = 65000;
  if (std::uint64_t(config::settings.split) + 2000 > fido) fido = std::uint64_t(config::settings.split) + 2000;
  if (fido < 20000) fido = 20000;
  if (fido > 0xffffffffu - 1024) fido = 0xffffffffu - 1024;
  bool ok = try_reserve(base::buffers.fido_buffer, std::size_t(fido) + 1024);
  if (ok) base::buffers.fido_buffer_size = static_cast<std::uint32_t>(fido);

  if (ok) {
    std::uint64_t n = number_value("MAX_USENET");
    if (n < 2000) n *= 1024;
    if (n == 0) n = 1000000;
    ok = false;
    while (n >= 130000) {
      if (try_reserve(base::buffers.usenet_buffer, std::size_t(n) + 1000)) {
        base::buffers.usenet_buffer_size = static_cast<std::uint32_t>(n);
        ok = true;
        break;
      }
      n -= 10000;
    }
  }

  if (!ok) {
    base::run.exit_handler_armed = false;
    console::status_write("Not enough memory to run.");
    base::fatal_init("Not enough memory to run.");
  }
}

void memory_release() {
  console::status_print("Releasing memory");
  base::buffers.usenet_buffer = std::string();
  base::buffers.usenet_buffer_size = 0;
  base::buffers.fido_buffer = std::string();
  base::buffers.fido_buffer_size = 0;
}

void sequence_read() {
  int h = platform::file_open(kSequenceFile, platform::Mode::read, platform::Share::deny_write);
  if (h > 0) {
    unsigned char raw[8];
    std::size_t got = 0;
    long n;
    while (got < sizeof raw && (n = platform::file_read(h, raw + got, sizeof raw - got)) > 0)
      got += static_cast<std::size_t>(n);
    platform::file_close(h);
    if (got == sizeof raw) {
      base::run.msg_sequence = get_le32(raw);
      base::run.job_sequence = get_le32(raw + 4);
      return;
    }
    // A short file holds no valid counters; treat it like an unreadable one.
    console::status_print("SEQUENCE.VSK holds only %zu of 8 bytes; ignoring its contents.", got);
  }
  base::run.msg_sequence = 0;
  console::status_write("Could not open SEQUENCE.VSK, starting at 0.");
}

void sequence_write() {
  unsigned char raw[8];
  put_le32(raw, base::run.msg_sequence);
  put_le32(raw + 4, base::run.job_sequence);
  platform::OutputFile out;
  // The new file replaces the old one in a single rename: the counters are
  // either the old ones or the new ones, never a torn mixture.
  if (!out.open(kSequenceFile, /*no_replace=*/false) || !out.write(raw, sizeof raw) ||
      !out.commit()) {
    out.abort();
    console::status_write("Could not create SEQUENCE.VSK");
  }
}

std::size_t after_dead_runs() {
  uucp::uucp_withdraw_unfinished_jobs();
  uucp::finish_interrupted_removals();

  // The directories we write, each once. TEMP (or TMP) may be shared with
  // other programs: there only the configuration reader's files are ours.
  struct Dir {
    std::string path;
    bool reader_only;
  };
  std::vector<Dir> dirs;
  const auto add = [&dirs](const std::string& dir, bool reader_only) {
    if (dir.empty() || !platform::is_directory(dir)) return;
    for (const Dir& d : dirs)
      if (platform::same_file(d.path, dir)) return;
    dirs.push_back({dir, reader_only});
  };
  add(".", false);
  const std::string spool = uucp::uucp_spool_dir();
  if (!spool.empty()) {
    add(spool, false);
    for (const platform::DirEntry& e : platform::dir_list(spool, "*", true))
      if (e.is_dir) add(spool + e.name, false);
  }
  base::Fields sendto{config::settings.sendto};
  sendto.token();  // the address
  add(std::string(sendto.token()), false);
  add(config::temp_directory(), true);
  // The inbound directory is the mailer's: nothing there is touched.
  const std::string gateway_value = config::cfg_value("GATEWAY");
  base::Fields gateway{gateway_value};
  gateway.token();
  const std::string inbound(gateway.token());
  if (!inbound.empty())
    std::erase_if(dirs, [&inbound](const Dir& d) { return platform::same_file(d.path, inbound); });

  std::vector<std::string> reader_names;
  for (std::size_t i = 0; i < config::kTempFiles; ++i) {
    const std::string path = config::temp_file_path(i);
    const std::size_t sep = platform::last_sep(path);
    reader_names.push_back(sep == std::string::npos ? path : path.substr(sep + 1));
  }

  std::size_t removed = 0;
  long long bytes = 0;
  for (const Dir& dir : dirs) {
    for (const platform::DirEntry& e : platform::dir_list_dot_files(dir.path)) {
      const std::string_view pid = platform::temp_name_pid(e.name);
      if (pid.empty() || platform::pid_text_alive(pid)) continue;
      // "." final name "." pid "." counter
      const std::string final_name = e.name.substr(1, static_cast<std::size_t>(pid.data() - e.name.data()) - 2);
      if (dir.reader_only && std::find(reader_names.begin(), reader_names.end(), final_name) == reader_names.end())
        continue;
      if (platform::file_remove(platform::join(dir.path, e.name)) != 0) continue;
      ++removed;
      bytes += e.size;
    }
  }
  if (removed > 0)
    console::status_print("Removed %zu temporary files (%lld bytes) that ended runs left", removed, bytes);
  return removed;
}

void daemon_messages_check() {
  console::status_print("Verifying all mailer daemon messages are defined");
  for (const char* name : messages::kDaemonMessages) messages::msg_require(name);
  console::status_print("... Verified.");
}

}  // namespace driver
