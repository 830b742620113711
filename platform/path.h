// platform/path.h - path names on the Linux edition.
//
// Paths may be written with '/' or '\'; both count as a directory separator.
// Paths the gateway builds use '/'. Names inside the directories the gateway
// works in are matched without regard to case: an exact entry wins, otherwise
// the single entry whose name equals it ignoring case.
//
// This layer includes nothing of the gateway.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// is_sep - true for '/' and '\'.
inline bool is_sep(char c) { return c == '/' || c == '\\'; }

// last_sep - position of the last separator in path, or npos.
std::size_t last_sep(std::string_view path);

// to_native - path with every '\' turned into '/'.
std::string to_native(std::string_view path);

// dir_with_sep - directory value with a trailing '/' (unless empty or one is there).
std::string dir_with_sep(std::string_view dir);

// join - dir + '/' + name, without doubling a separator.
std::string join(std::string_view dir, std::string_view name);

// resolve_existing - the name under which path exists: path itself when it
// exists, else the one entry of its directory whose name equals the last
// component ignoring case; path (native form) when neither exists.
std::string resolve_existing(std::string_view path);

// make_path_dirs - create every missing directory of path (the last component
// is a file name unless path ends with a separator). True on success.
bool make_path_dirs(std::string_view path);

}  // namespace platform
