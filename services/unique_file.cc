// services/unique_file.cc - new files under names of their own.
#include "services/unique_file.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "console/status.h"
#include "platform/path.h"
#include "platform/process.h"

namespace services {

namespace {

// Names tried at most before giving up (a directory full of them).
constexpr unsigned kTriesMax = 65536;

}  // namespace

std::uint32_t unique_number() {
  const auto seconds = static_cast<std::uint64_t>(std::time(nullptr));
  return static_cast<std::uint32_t>(seconds * 256u + (platform::clock_hundredths() & 0xFFu));
}

std::string UniqueFile::name(std::uint32_t number) const {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(number));
  return dir_ + text + extension_;
}

bool UniqueFile::create(std::string_view dir, std::string_view extension) {
  file_.abort();
  std::string d = platform::to_native(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty()) d = ".";
  dir_ = d == "/" ? d : d + "/";
  extension_.assign(extension);
  platform::make_path_dirs(dir_);  // an existing directory is no error

  number_ = unique_number();
  for (unsigned tries = 0; tries < kTriesMax; ++tries, ++number_) {
    path_ = name(number_);
    if (platform::file_exists(path_)) continue;
    if (!file_.open(path_, /*no_replace=*/true)) return false;
    console::status_print("Creating %s", path_.c_str());
    return true;
  }
  return false;
}

bool UniqueFile::write(std::string_view text) { return file_.write(text); }

bool UniqueFile::close() {
  if (!file_.finish(/*durable=*/true)) return false;
  // Another writer may have taken the name meanwhile: the next one is taken.
  for (unsigned tries = 0; tries < kTriesMax; ++tries) {
    if (file_.publish_as(path_)) {
      platform::sync_dir(path_);  // the file's data is on disk already
      return true;
    }
    if (errno != EEXIST) return false;
    path_ = name(++number_);
  }
  file_.abort();
  return false;
}

}  // namespace services
