// platform/path.cc - path names: separators, joining, case-insensitive lookup.
#include "platform/path.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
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

// NameTable - a directory's names, found by their lower-case form. The
// names lie back to back in one text (each ended by a NUL) and an open-
// addressing table of offsets into it is hashed on the lower-case form, so a
// spool directory of many thousand names costs a few dozen bytes a name
// rather than a few allocations. Removed names leave garbage in the text and
// a marker in the table; both are reclaimed when the table is rebuilt.
class NameTable {
 public:
  void add(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return;
    // At most half the table in use (removed markers count), and at most
    // half the text garbage.
    if ((live_ + removed_ + 1) * 2 > slots_.size() || (garbage_ > 4096 && garbage_ * 2 > text_.size())) rebuild();
    std::size_t free_slot = kNone;
    for (std::size_t i = home(name);; i = next(i)) {
      const std::uint32_t v = slots_[i];
      if (v == kEmpty) {
        if (free_slot == kNone) free_slot = i;
        break;
      }
      if (v == kRemoved) {
        if (free_slot == kNone) free_slot = i;
        continue;
      }
      if (at(v) == name) return;
    }
    if (slots_[free_slot] == kRemoved) --removed_;
    slots_[free_slot] = static_cast<std::uint32_t>(text_.size()) + kFirstOffset;
    text_.append(name);
    text_ += '\0';
    ++live_;
  }
  void remove(std::string_view name) {
    if (slots_.empty()) return;
    for (std::size_t i = home(name);; i = next(i)) {
      const std::uint32_t v = slots_[i];
      if (v == kEmpty) return;
      if (v != kRemoved && at(v) == name) {
        slots_[i] = kRemoved;
        garbage_ += name.size() + 1;
        --live_;
        ++removed_;
        return;
      }
    }
  }
  // smallest_equal - the byte-wise smallest name equal to name ignoring
  // case, empty when there is none.
  std::string smallest_equal(std::string_view name) const {
    if (slots_.empty()) return {};
    std::string_view best;
    for (std::size_t i = home(name);; i = next(i)) {
      const std::uint32_t v = slots_[i];
      if (v == kEmpty) break;
      if (v == kRemoved) continue;
      const std::string_view candidate = at(v);
      if (equal_folded(candidate, name) && (best.empty() || candidate < best)) best = candidate;
    }
    return std::string(best);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0, kRemoved = 1, kFirstOffset = 2;
  static constexpr std::size_t kNone = ~std::size_t{0};

  static std::uint64_t folded_hash(std::string_view name) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : name) {
      h ^= static_cast<unsigned char>(lower(c));
      h *= 1099511628211ull;
    }
    return h;
  }
  static bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (lower(a[i]) != lower(b[i])) return false;
    return true;
  }
  std::size_t home(std::string_view name) const { return folded_hash(name) & (slots_.size() - 1); }
  std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
  std::string_view at(std::uint32_t v) const { return std::string_view(text_.data() + (v - kFirstOffset)); }

  // rebuild - a table at most a third full and a text without garbage.
  void rebuild() {
    std::size_t size = 16;
    while (size < (live_ + 1) * 3) size *= 2;
    std::vector<std::uint32_t> old = std::move(slots_);
    std::string old_text = std::move(text_);
    slots_.assign(size, kEmpty);
    text_.clear();
    const std::size_t kept = old_text.size() - garbage_;
    text_.reserve(kept + kept / 2 + 64);
    live_ = removed_ = garbage_ = 0;
    for (std::uint32_t v : old) {
      if (v < kFirstOffset) continue;
      const std::string_view name(old_text.data() + (v - kFirstOffset));
      std::size_t i = home(name);
      while (slots_[i] != kEmpty) i = next(i);
      slots_[i] = static_cast<std::uint32_t>(text_.size()) + kFirstOffset;
      text_.append(name);
      text_ += '\0';
      ++live_;
    }
  }

  std::string text_;
  std::vector<std::uint32_t> slots_;
  std::size_t live_ = 0, removed_ = 0, garbage_ = 0;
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
  // The spellings through which cached directories were looked into. A
  // change made through a path whose directory is spelt otherwise is not
  // applied (no look at the directory is made for it): the directory's
  // stamp then moves, and the next lookup reads it again. So the removal of
  // many inputs from a directory the cache does not hold costs no look at
  // the directory each.
  std::unordered_set<std::string> spellings;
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
    dir.assign(1, '.');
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
// current tells whether the names of dir are cached and current afterwards.
std::string find_entry_nocase(const std::string& dir, const struct stat& st, std::string_view name,
                              bool& current) {
  NameCache& cache = name_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  current = false;
  auto it = cache.dirs.find(key_of(st));
  if (it != cache.dirs.end() && it->second.stamp == stamp_of(st)) {
    current = true;
    cache.spellings.insert(dir);
    return it->second.names.smallest_equal(name);
  }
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
    if (cache.dirs.size() >= kMaxCachedDirs) {
      cache.dirs.clear();
      cache.spellings.clear();
    }
    fresh.stamp = stamp_of(now);
    cache.dirs[key_of(now)] = std::move(fresh);
    cache.spellings.insert(dir);
    current = true;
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
  if (!cache.spellings.count(dir)) return;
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

namespace {

// resolve - resolve_existing; with tracked, also what name_cache_begin would
// answer for the result, from the look at the directory the lookup needed.
std::string resolve(std::string_view path, bool& found, bool* tracked) {
  std::string native = to_native(path);
  found = !native.empty() && exists(native);
  // The directory is looked at anyway when the exact name is missing.
  auto begin_then = [&](const std::string& result) {
    if (tracked) *tracked = name_cache_begin(result);
    return result;
  };
  if (native.empty() || found) return begin_then(native);
  std::size_t pos = native.rfind('/');
  std::string dir = pos == std::string::npos ? std::string() : native.substr(0, pos);
  std::string name = pos == std::string::npos ? native : native.substr(pos + 1);
  if (name.empty() || name == "." || name == "..") return begin_then(native);
  std::string real_dir = dir;
  std::string lookup = pos == std::string::npos ? std::string(".") : (dir.empty() ? std::string("/") : dir);
  struct stat st;
  if (::stat(lookup.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (dir.empty()) return begin_then(native);
    // A directory part that is missing as written may exist in another case.
    bool dir_found;
    real_dir = resolve_existing(dir, dir_found);
    if (::stat(real_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return begin_then(native);
    lookup = real_dir;
  }
  bool current = false;
  std::string entry = find_entry_nocase(lookup, st, name, current);
  found = !entry.empty();
  if (tracked) *tracked = current;
  if (pos == std::string::npos) return entry.empty() ? native : entry;
  return real_dir + "/" + (entry.empty() ? name : entry);
}

}  // namespace

std::string resolve_existing(std::string_view path, bool& found) { return resolve(path, found, nullptr); }

std::string resolve_for_change(std::string_view path, bool& tracked) {
  bool found;
  return resolve(path, found, &tracked);
}

bool name_cache_begin(std::string_view path) {
  KeepErrno keep;
  NameCache& cache = name_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.dirs.empty()) return false;
  std::string dir, name;
  split_entry(path, dir, name);
  if (!cache.spellings.count(dir)) return false;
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
  cache.spellings.clear();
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
    current.assign(1, '/');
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
