// platform/path.cc - path names: separators, joining, case-insensitive lookup.
#include "platform/path.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

namespace platform {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of dir equal to name ignoring case; the byte-wise smallest when
// several are, empty when none is.
std::string find_entry_nocase(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (equal_nocase(n, name) && (best.empty() || n < best)) best.assign(n);
  }
  ::closedir(d);
  return best;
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
  std::string native = to_native(path);
  if (native.empty() || exists(native)) return native;
  std::size_t pos = native.rfind('/');
  std::string dir = pos == std::string::npos ? std::string() : native.substr(0, pos);
  std::string name = pos == std::string::npos ? native : native.substr(pos + 1);
  if (name.empty() || name == "." || name == "..") return native;
  // A directory part that is missing as written may exist in another case.
  std::string real_dir = dir;
  if (!dir.empty() && !is_dir(dir)) {
    real_dir = resolve_existing(dir);
    if (!is_dir(real_dir)) return native;
  }
  std::string entry = find_entry_nocase(pos == std::string::npos ? "." : (real_dir.empty() ? "/" : real_dir), name);
  if (pos == std::string::npos) return entry.empty() ? native : entry;
  return real_dir + "/" + (entry.empty() ? name : entry);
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
    if (::mkdir(candidate.c_str(), 0755) != 0 && !(errno == EEXIST && is_dir(candidate))) return false;
    current = candidate;
  }
  return true;
}

}  // namespace platform
