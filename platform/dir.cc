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

DirStream::DirStream(std::string_view dir, std::string_view pattern, bool include_dirs)
    : pattern_(pattern), include_dirs_(include_dirs) {
  std::string real = dir.empty() ? std::string(".") : resolve_existing(dir);
  int dfd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  dir_ = d;
}

DirStream::~DirStream() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

bool DirStream::next(DirEntry& entry) {
  DIR* d = static_cast<DIR*>(dir_);
  if (!d) return false;
  const int dfd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.empty() || name[0] == '.') continue;
    if (!name_matches(pattern_, name)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;
    bool is_dir = S_ISDIR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(include_dirs_ && is_dir)) continue;
    bool is_link = e->d_type == DT_LNK;
    if (e->d_type == DT_UNKNOWN) {
      struct stat lst;
      is_link = ::fstatat(dfd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    }
    entry.name.assign(name);
    entry.size = static_cast<long long>(st.st_size);
    entry.mtime = st.st_mtime;
    entry.is_dir = is_dir;
    entry.is_link = is_link;
    return true;
  }
  return false;
}

std::vector<DirEntry> dir_list(std::string_view dir, std::string_view pattern, bool include_dirs) {
  std::vector<DirEntry> out;
  DirStream stream(dir, pattern, include_dirs);
  DirEntry entry;
  while (stream.next(entry)) out.push_back(entry);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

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
