// platform/dir.h - directory listing with OS/2 wildcard patterns.
//
// Patterns use '*' and '?' and match without regard to case; "*.*" matches
// every name, names without a dot included, and "X.*" matches "X" too.
// Listings skip dot-files ("." and "..", and the temporary names of output in
// progress) and, unless asked, everything that is not a regular file (a
// symbolic link counts as what it leads to, and says that it is a link).
// dir_list reads the whole directory and sorts it; a DirStream gives the
// same entries one at a time in the same order, reading the directory in
// passes that each take the next names in order, so that a scan of a large
// directory holds a bounded number of entries, not all of them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DirEntry {
  std::string name;     // name only, as stored on disk
  long long size = 0;
  std::time_t mtime = 0;
  bool is_dir = false;
  bool is_regular = true;  // a regular file (after symbolic links)
  bool is_link = false;    // a symbolic link (listed as what it leads to)
};

// name_matches - OS/2 wildcard match of name against pattern, ignoring case.
bool name_matches(std::string_view pattern, std::string_view name);

// dir_list - entries of dir matching pattern, sorted by name. With
// include_dirs, directories are listed too.
std::vector<DirEntry> dir_list(std::string_view dir, std::string_view pattern,
                               bool include_dirs = false);
// dir_list_all - like dir_list, but every kind of entry is listed (regular
// files, directories, devices, fifos, sockets, dangling links), so that a
// caller can say why it passes over one.
std::vector<DirEntry> dir_list_all(std::string_view dir, std::string_view pattern);

// dir_list_dot_files - the regular files of dir whose names begin with "."
// (symbolic links are not followed and not listed), sorted by name: the
// temporary names of output in progress, which dir_list never shows.
std::vector<DirEntry> dir_list_dot_files(std::string_view dir);

// Which entries a DirStream gives: regular files (as dir_list), with
// directories (dir_list with include_dirs), every kind (dir_list_all), or
// the regular dot-files (dir_list_dot_files; the pattern is not used).
// file_names gives what files gives, but an entry the directory itself
// says is a regular file is not looked at: its size and mtime are 0 (for
// a scan that opens each file anyway and needs only the names).
enum class DirKinds { files, files_and_dirs, all, dot_files, file_names };

// DirStream - the entries of dir matching pattern (as the dir_list of its
// kinds lists them) one at a time in name order. Each pass over the
// directory takes the next `batch` matching names after the last one given
// (a directory of n names is read n / batch + 1 times; a stream holds at
// most batch entries). An entry removed while the stream reads is given or
// not; one added with a name after the last one given is given.
class DirStream {
 public:
  static constexpr std::size_t kBatch = 8192;
  DirStream(std::string_view dir, std::string_view pattern, DirKinds kinds = DirKinds::files,
            std::size_t batch = kBatch);
  ~DirStream();
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  // next - the next entry into entry; false at the end (and for a
  // directory that cannot be read).
  bool next(DirEntry& entry);

 private:
  // pass - read the directory once for the next names after last_.
  void pass();

  void* dir_ = nullptr;  // the DIR being read
  std::string pattern_;
  DirKinds kinds_;
  std::size_t batch_;
  std::vector<DirEntry> entries_;  // this pass's entries, in order
  std::size_t at_ = 0;             // the next one to give
  std::string last_;               // the last name a pass took
  bool started_ = false, done_ = false;
};

// split_pattern - split "dir/pattern" into its directory ("." when none) and pattern.
void split_pattern(std::string_view path, std::string& dir, std::string& pattern);

}  // namespace platform
