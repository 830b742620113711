// driver/installation.cc - the installation directory of the companion programs.
#include "driver/installation.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/file.h"

#ifndef VESK_INSTALLATION_DIR
// A build that already defines this macro keeps its own directory; the value here is only the
// fallback.
#define VESK_INSTALLATION_DIR "/var/lib/vesk"
#endif

namespace driver {

const char* default_installation() { return VESK_INSTALLATION_DIR; }

// Options are read up to the first operand, so in "-d /a x -d /b" the second -d is an operand.
// When -d is repeated among the options, the last one wins.
ProgramArgs parse_program_args(int argc, char** argv) {
  ProgramArgs out;
  out.installation = default_installation();
  int i = 1;
  for (; i < argc && argv[i]; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    // An empty argument or a lone "-" ends the options and becomes the first operand.
    if (a.size() < 2 || a[0] != '-') break;
    if (a.compare(0, 2, "-d") == 0) {
      if (a.size() > 2) {
        out.installation = a.substr(2);
      } else if (i + 1 < argc && argv[i + 1]) {
        // The next word is taken whatever it looks like: "-d -x" names the directory "-x".
        out.installation = argv[++i];
      } else {
        out.error = "option -d needs a directory";
        return out;
      }
      if (out.installation.empty()) {
        out.error = "option -d needs a directory";
        return out;
      }
      continue;
    }
    out.error = "unknown option " + a;
    return out;
  }
  for (; i < argc && argv[i]; ++i) out.operands.emplace_back(argv[i]);
  return out;
}

bool enter_installation(const std::string& dir, std::string& err) {
  std::error_code ec;
  // This changes the directory for the whole process, so relative names opened afterwards, by
  // config_readable too, resolve inside dir.
  std::filesystem::current_path(dir, ec);
  if (!ec) return true;
  err = "cannot enter the installation directory " + dir + ": " + ec.message();
  return false;
}

bool config_readable(const std::string& file, std::string& err) {
  const int h = platform::file_open(file, platform::Mode::read, platform::Share::none);
  if (h > 0) {
    platform::file_close(h);
    return true;
  }
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  err = "cannot read " + (here / file).string() + ": " + platform::error_text(errno);
  return false;
}

}  // namespace driver
