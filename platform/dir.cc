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

DirStream::DirStream(std::string_view dir, std::string_view pattern, DirKinds kinds, std::size_t batch)
    : pattern_(pattern), kinds_(kinds), batch_(batch == 0 ? 1 : batch) {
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

void DirStream::pass() {
  entries_.clear();
  at_ = 0;
  DIR* d = static_cast<DIR*>(dir_);
  if (!d || done_) {
    done_ = true;
    return;
  }
  ::rewinddir(d);
  // The smallest batch_ matching names after last_ (a heap whose top is the
  // largest kept), with their types; only those are looked at further.
  struct Name {
    std::string name;
    unsigned char type;
    bool operator<(const Name& o) const { return name < o.name; }
  };
  std::vector<Name> heap;
  // Room for the batch and the one name more a full heap takes before it
  // drops its largest, so that the heap never doubles past the batch.
  if (batch_ <= kBatch) heap.reserve(batch_ + 1);
  const bool dots = kinds_ == DirKinds::dot_files;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.empty() || (name[0] == '.') != dots || name == "." || name == "..") continue;
    if (started_ && name <= last_) continue;
    if (heap.size() == batch_ && name >= heap.front().name) continue;
    if (!dots && !name_matches(pattern_, name)) continue;
    heap.push_back(Name{std::string(name), e->d_type});
    std::push_heap(heap.begin(), heap.end());
    if (heap.size() > batch_) {
      std::pop_heap(heap.begin(), heap.end());
      heap.pop_back();
    }
  }
  std::sort_heap(heap.begin(), heap.end());
  if (heap.size() < batch_) done_ = true;  // nothing after these
  if (heap.empty()) return;
  started_ = true;
  last_ = heap.back().name;

  const int dfd = ::dirfd(d);
  entries_.reserve(heap.size());
  for (const Name& n : heap) {
    if (kinds_ == DirKinds::file_names && n.type == DT_REG) {
      DirEntry entry;
      entry.name = n.name;
      entries_.push_back(std::move(entry));
      continue;
    }
    struct stat st;
    bool is_link = n.type == DT_LNK;
    if (::fstatat(dfd, n.name.c_str(), &st, dots ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
      // A dangling link or an entry gone meanwhile: only a full listing
      // shows what is there.
      if (kinds_ != DirKinds::all || ::fstatat(dfd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_link = S_ISLNK(st.st_mode);
    }
    const bool is_dir = S_ISDIR(st.st_mode);
    const bool is_regular = S_ISREG(st.st_mode);
    if (!is_regular && (kinds_ == DirKinds::files || kinds_ == DirKinds::file_names || dots)) continue;
    if (!is_regular && !is_dir && kinds_ == DirKinds::files_and_dirs) continue;
    if (n.type == DT_UNKNOWN && !dots) {
      struct stat lst;
      is_link = ::fstatat(dfd, n.name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    }
    DirEntry entry;
    entry.name = n.name;
    entry.size = static_cast<long long>(st.st_size);
    entry.mtime = st.st_mtime;
    entry.is_dir = is_dir;
    entry.is_regular = is_regular;
    entry.is_link = is_link;
    entries_.push_back(std::move(entry));
  }
}

bool DirStream::next(DirEntry& entry) {
  while (at_ >= entries_.size()) {
    if (done_) return false;
    pass();
  }
  entry = std::move(entries_[at_++]);
  return true;
}

namespace {

// list - the whole listing in one pass, sorted by name.
std::vector<DirEntry> list(std::string_view dir, std::string_view pattern, DirKinds kinds) {
  std::vector<DirEntry> out;
  DirStream stream(dir, pattern, kinds, static_cast<std::size_t>(-1));
  DirEntry entry;
  while (stream.next(entry)) out.push_back(std::move(entry));
  return out;
}

}  // namespace

std::vector<DirEntry> dir_list(std::string_view dir, std::string_view pattern, bool include_dirs) {
  return list(dir, pattern, include_dirs ? DirKinds::files_and_dirs : DirKinds::files);
}

std::vector<DirEntry> dir_list_all(std::string_view dir, std::string_view pattern) {
  return list(dir, pattern, DirKinds::all);
}

std::vector<DirEntry> dir_list_dot_files(std::string_view dir) { return list(dir, "", DirKinds::dot_files); }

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
