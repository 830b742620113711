// services/unique_file.h - new files under names of their own, for the
// mailing-list queue files and the saved texts.
//
// A name is "%lx" of the low 32 bits of (the time in seconds * 256 + the low
// byte of the process clock in hundredths of a second), in lower-case
// hexadecimal, followed by the extension. The directory is created when
// missing. The file is written under a dot-name and appears, complete and
// flushed to disk, only when close publishes it; it never replaces a file:
// a name that is taken, when the file is opened or when it is published,
// makes the next number be taken.
//
// Diagnostics: "Creating %s" when the file is started.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace services {

class UniqueFile {
 public:
  // create - start a new file in dir (its trailing separators ignored; "."
  // when empty) with extension (".MLQ", ".IN"); false when it cannot be
  // created.
  bool create(std::string_view dir, std::string_view extension);
  // write - append text; false once a write failed.
  bool write(std::string_view text);
  // close - flush to disk and publish under a free name; false (nothing
  // published) when any step failed.
  bool close();
  // abort - drop the file.
  void abort() { file_.abort(); }
  // path - the name the file has (after close) or is meant to have.
  const std::string& path() const { return path_; }

 private:
  // name - dir_ and the name of number with extension_.
  std::string name(std::uint32_t number) const;

  platform::OutputFile file_;
  std::string dir_;        // with its trailing separator
  std::string extension_;
  std::string path_;
  std::uint32_t number_ = 0;
};

// unique_number - the number the next name starts from (clock based).
std::uint32_t unique_number();

}  // namespace services
