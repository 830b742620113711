// platform/dir.cc - directory listing with OS/2 wildcard patterns.
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>

#include "platform/path.h"

namespace platform {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' any run of characters (dots included), '?' exactly one character.
bool glob_nocase(std::string_view p, std::string_view n) {
  std::size_t pi = 0, ni = 0;
  std::size_t star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (pi < p.size() && (p[pi] == '?' || lower(p[pi]) == lower(n[ni]))) {
      ++pi;
      ++ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
  if (glob_nocase(pattern, name)) return true;
  // OS/2: a name without an extension matches "X.*" and "X." as "X".
  if (name.find('.') == std::string_view::npos) {
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
      return glob_nocase(pattern.substr(0, pattern.size() - 2), name);
    if (!pattern.empty() && pattern.back() == '.')
      return glob_nocase(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

namespace {

// Which entries a listing keeps: regular files, with directories, every
// kind, or only the regular dot-files (links not followed).
enum class Kinds { files, files_and_dirs, all, dot_files };

std::vector<DirEntry> list(std::string_view dir, std::string_view pattern, Kinds kinds) {
  std::vector<DirEntry> out;
  std::string real = dir.empty() ? std::string(".") : resolve_existing(dir);
  int dfd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return out;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return out;
  }
  const bool dots = kinds == Kinds::dot_files;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.empty() || (name[0] == '.') != dots || name == "." || name == "..") continue;
    if (!dots && !name_matches(pattern, name)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, dots ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
      // A dangling link or an entry gone meanwhile: only a full listing
      // shows what is there.
      if (kinds != Kinds::all || ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    }
    const bool is_dir = S_ISDIR(st.st_mode);
    const bool is_regular = S_ISREG(st.st_mode);
    if (!is_regular && (kinds == Kinds::files || dots)) continue;
    if (!is_regular && !is_dir && kinds == Kinds::files_and_dirs) continue;
    DirEntry entry;
    entry.name.assign(name);
    entry.size = static_cast<long long>(st.st_size);
    entry.mtime = st.st_mtime;
    entry.is_dir = is_dir;
    entry.is_regular = is_regular;
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace

std::vector<DirEntry> dir_list(std::string_view dir, std::string_view pattern, bool include_dirs) {
  return list(dir, pattern, include_dirs ? Kinds::files_and_dirs : Kinds::files);
}

std::vector<DirEntry> dir_list_all(std::string_view dir, std::string_view pattern) {
  return list(dir, pattern, Kinds::all);
}

std::vector<DirEntry> dir_list_dot_files(std::string_view dir) { return list(dir, "", Kinds::dot_files); }

void split_pattern(std::string_view path, std::string& dir, std::string& pattern) {
  std::size_t pos = last_sep(path);
  if (pos == std::string_view::npos) {
    dir = ".";
    pattern.assign(path);
    return;
  }
  dir = pos == 0 ? std::string("/") : to_native(path.substr(0, pos));
  pattern.assign(path.substr(pos + 1));
}

}  // namespace platform
