// platform/dir.h - directory listing with OS/2 wildcard patterns.
//
// Patterns use '*' and '?' and match without regard to case; "*.*" matches
// every name, names without a dot included, and "X.*" matches "X" too.
// Listings skip dot-files ("." and "..", and the temporary names of output in
// progress) and, unless asked, everything that is not a regular file.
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

// split_pattern - split "dir/pattern" into its directory ("." when none) and pattern.
void split_pattern(std::string_view path, std::string& dir, std::string& pattern);

}  // namespace platform
