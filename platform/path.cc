// platform/path.cc - path names: separators, joining, case-insensitive lookup.
#include "platform/path.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

std::string fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = lower(c);
  return out;
}

// NameTable - a directory's names grouped by their lower-case form, each
// group sorted byte-wise so that its first name is the byte-wise smallest.
class NameTable {
 public:
  void add(std::string_view name) {
    std::vector<std::string>& group = groups_[fold(name)];
    auto at = std::lower_bound(group.begin(), group.end(), name);
    if (at == group.end() || *at != name) group.emplace(at, name);
  }
  void remove(std::string_view name) {
    auto it = groups_.find(fold(name));
    if (it == groups_.end()) return;
    std::vector<std::string>& group = it->second;
    auto at = std::lower_bound(group.begin(), group.end(), name);
    if (at != group.end() && *at == name) group.erase(at);
    if (group.empty()) groups_.erase(it);
  }
  // smallest_equal - the byte-wise smallest name equal to name ignoring
  // case, empty when there is none.
  std::string smallest_equal(std::string_view name) const {
    auto it = groups_.find(fold(name));
    return it == groups_.end() ? std::string() : it->second.front();
  }

 private:
  std::unordered_map<std::string, std::vector<std::string>> groups_;
};

struct DirKey {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirKey&) const = default;
};

struct DirKeyHash {
  std::size_t operator()(const DirKey& k) const {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(k.ino) * 1000003u ^
                                           static_cast<unsigned long long>(k.dev));
  }
};

// DirStamp - what moves when a directory's entries change.
struct DirStamp {
  long long mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
  long long size;
  bool operator==(const DirStamp&) const = default;
};

DirKey key_of(const struct stat& st) { return DirKey{st.st_dev, st.st_ino}; }

DirStamp stamp_of(const struct stat& st) {
  return DirStamp{static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec),
                  static_cast<long long>(st.st_ctim.tv_sec), static_cast<long long>(st.st_ctim.tv_nsec),
                  static_cast<long long>(st.st_size)};
}

struct CachedDir {
  DirStamp stamp;
  NameTable names;
};

constexpr std::size_t kMaxCachedDirs = 64;

// NameCache - the names of the directories looked into ignoring case.
struct NameCache {
  std::mutex lock;
  std::unordered_map<DirKey, CachedDir, DirKeyHash> dirs;
  unsigned long reads = 0;
};

// Never destroyed: exit handlers still remove files after static objects
// have gone.
NameCache& name_cache() {
  static NameCache* cache = new NameCache;
  return *cache;
}

// The directory holding the entry path (a form stat takes) and the entry's
// name; the name is empty when path names no entry of a directory.
void split_entry(std::string_view path, std::string& dir, std::string& name) {
  std::string native = to_native(path);
  std::size_t pos = native.rfind('/');
  if (pos == std::string::npos) {
    dir = ".";
    name = native;
  } else {
    dir = pos == 0 ? "/" : native.substr(0, pos);
    name = native.substr(pos + 1);
  }
  if (name == "." || name == "..") name.clear();
}

// The entry of dir (whose stat is st) equal to name ignoring case; the
// byte-wise smallest when several are, empty when none is. Answered from the
// cache while dir's stamp is the recorded one, else dir is read again.
std::string find_entry_nocase(const std::string& dir, const struct stat& st, std::string_view name) {
  NameCache& cache = name_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  auto it = cache.dirs.find(key_of(st));
  if (it != cache.dirs.end() && it->second.stamp == stamp_of(st)) return it->second.names.smallest_equal(name);
  if (it != cache.dirs.end()) cache.dirs.erase(it);

  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  // Stamped before reading, so a change made while reading moves the stamp.
  struct stat now;
  bool stamped = ::fstat(::dirfd(d), &now) == 0;
  CachedDir fresh;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) stamped = false;  // a failed read is not kept
      break;
    }
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    fresh.names.add(n);
  }
  ::closedir(d);
  ++cache.reads;
  std::string found = fresh.names.smallest_equal(name);
  if (stamped) {
    if (cache.dirs.size() >= kMaxCachedDirs) cache.dirs.clear();
    fresh.stamp = stamp_of(now);
    cache.dirs[key_of(now)] = std::move(fresh);
  }
  return found;
}

// Applies one of this layer's own changes to the cached names of
// path's directory and records the directory's new stamp; a rename within
// one directory (also_added) is one change.
void note_change(std::string_view path, bool added, std::string_view also_added = {}) {
  KeepErrno keep;
  NameCache& cache = name_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.dirs.empty()) return;
  std::string dir, name, other;
  split_entry(path, dir, name);
  if (!also_added.empty()) split_entry(also_added, dir, other);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return;
  auto it = cache.dirs.find(key_of(st));
  if (it == cache.dirs.end()) return;
  if (name.empty() || (!also_added.empty() && other.empty())) {
    cache.dirs.erase(it);
    return;
  }
  if (added)
    it->second.names.add(name);
  else
    it->second.names.remove(name);
  if (!other.empty()) it->second.names.add(other);
  it->second.stamp = stamp_of(st);
}

}  // namespace

std::size_t last_sep(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (is_sep(path[i - 1])) return i - 1;
  return std::string_view::npos;
}

std::string to_native(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string dir_with_sep(std::string_view dir) {
  std::string out(dir);
  if (out.empty()) return out;
  if (out.back() == '\\')
    out.back() = '/';
  else if (out.back() != '/')
    out += '/';
  return out;
}

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  bool dir_sep = is_sep(out.back());
  if (!name.empty() && is_sep(name.front())) {
    if (dir_sep) name.remove_prefix(1);
    out.append(name);
    return out;
  }
  if (!dir_sep) out += '/';
  out.append(name);
  return out;
}

std::string resolve_existing(std::string_view path) {
  bool found;
  return resolve_existing(path, found);
}

std::string resolve_existing(std::string_view path, bool& found) {
  std::string native = to_native(path);
  found = !native.empty() && exists(native);
  if (native.empty() || found) return native;
  std::size_t pos = native.rfind('/');
  std::string dir = pos == std::string::npos ? std::string() : native.substr(0, pos);
  std::string name = pos == std::string::npos ? native : native.substr(pos + 1);
  if (name.empty() || name == "." || name == "..") return native;
  std::string real_dir = dir;
  std::string lookup = pos == std::string::npos ? std::string(".") : (dir.empty() ? std::string("/") : dir);
  struct stat st;
  if (::stat(lookup.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (dir.empty()) return native;
    // A directory part that is missing as written may exist in another case.
    bool dir_found;
    real_dir = resolve_existing(dir, dir_found);
    if (::stat(real_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return native;
    lookup = real_dir;
  }
  std::string entry = find_entry_nocase(lookup, st, name);
  found = !entry.empty();
  if (pos == std::string::npos) return entry.empty() ? native : entry;
  return real_dir + "/" + (entry.empty() ? name : entry);
}

bool name_cache_begin(std::string_view path) {
  KeepErrno keep;
  NameCache& cache = name_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.dirs.empty()) return false;
  std::string dir, name;
  split_entry(path, dir, name);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return false;
  auto it = cache.dirs.find(key_of(st));
  if (it == cache.dirs.end()) return false;
  if (it->second.stamp == stamp_of(st) && !name.empty()) return true;
  cache.dirs.erase(it);
  return false;
}

void name_cache_added(std::string_view path) { note_change(path, true); }

void name_cache_removed(std::string_view path) { note_change(path, false); }

void name_cache_renamed(std::string_view from, std::string_view to) {
  std::string from_dir, from_name, to_dir, to_name;
  split_entry(from, from_dir, from_name);
  split_entry(to, to_dir, to_name);
  if (from_dir == to_dir) {
    note_change(from, false, to);
  } else {
    note_change(from, false);
    note_change(to, true);
  }
}

void name_cache_reset() {
  NameCache& cache = name_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.dirs.clear();
  cache.reads = 0;
}

unsigned long name_cache_reads() {
  NameCache& cache = name_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  return cache.reads;
}

bool make_path_dirs(std::string_view path) {
  std::string native = to_native(path);
  std::size_t end = native.rfind('/');
  if (end == std::string::npos) return true;  // a bare file name: nothing to create
  std::string dirs = native.substr(0, end);
  std::string current;
  std::size_t i = 0;
  if (!dirs.empty() && dirs[0] == '/') {
    current = "/";
    i = 1;
  } else if (dirs.empty()) {
    return true;  // "/name": the root is never created
  }
  while (i <= dirs.size()) {
    std::size_t next = dirs.find('/', i);
    if (next == std::string::npos) next = dirs.size();
    std::string comp = dirs.substr(i, next - i);
    i = next + 1;
    if (comp.empty() || comp == ".") continue;
    std::string candidate = current.empty() ? comp : join(current, comp);
    std::string real = resolve_existing(candidate);
    if (is_dir(real)) {
      current = real;
      continue;
    }
    bool tracked = name_cache_begin(candidate);
    if (::mkdir(candidate.c_str(), 0755) == 0) {
      if (tracked) name_cache_added(candidate);
    } else if (!(errno == EEXIST && is_dir(candidate))) {
      return false;
    }
    current = candidate;
  }
  return true;
}

}  // namespace platform
