// platform/path.h - path names on the Linux edition.
//
// Paths may be written with '/' or '\'; both count as a directory separator.
// Paths the gateway builds use '/'. Names inside the directories the gateway
// works in are matched without regard to case: an exact entry wins, otherwise
// the single entry whose name equals it ignoring case.
//
// Lookups ignoring case are answered from a cache of each directory's names
// (at most 64 directories). A directory is read again when its change stamp
// (mtime and ctime in nanoseconds, size, device and inode) differs from the
// one recorded, so a change by another process is seen once it moves the
// directory's timestamps. This layer's own creates, renames and removes update
// the cached names in place and record the new stamp, so a directory that
// fills up is not read again for every file written into it. On a file system
// whose timestamps are coarse, a foreign change made within the same tick as
// the recorded stamp can stay unseen until the directory changes again.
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
// resolve_existing - the same; found tells whether an entry was found (the
// exact name or one in another case).
std::string resolve_existing(std::string_view path, bool& found);

// resolve_for_change - resolve_existing(path), and tracked set to what
// name_cache_begin would answer for an entry of the directory path resolves
// into, from one look at that directory: for a file about to be created or
// renamed there.
std::string resolve_for_change(std::string_view path, bool& tracked);

// make_path_dirs - create every missing directory of path (the last component
// is a file name unless path ends with a separator). True on success.
bool make_path_dirs(std::string_view path);

// The cache of names, for this layer's own changes. Before creating, renaming
// or removing the entry path, call name_cache_begin(path); after the change
// succeeded, and only when begin returned true, call name_cache_added,
// name_cache_removed or name_cache_renamed with the same path. A change without the calls is still
// safe: it moves the directory's stamp, so the names are read again.
// All three keep errno.
// name_cache_begin - true when the names of path's directory are cached,
// looked into through the same spelling of the directory, and still
// current; drops them when they are not current. (A directory reached
// through another spelling is not looked at: its change is seen by its
// stamp.)
bool name_cache_begin(std::string_view path);
// name_cache_added - the entry path now exists: added to the cached names of
// its directory, whose new stamp is recorded.
void name_cache_added(std::string_view path);
// name_cache_removed - the entry path is gone: taken out of the cached names
// of its directory, whose new stamp is recorded.
void name_cache_removed(std::string_view path);
// name_cache_renamed - the entry from is now named to (begin was called for
// both): removed and added as above.
void name_cache_renamed(std::string_view from, std::string_view to);
// name_cache_reset - forget every cached directory (tests).
void name_cache_reset();
// name_cache_reads - directories read into the cache since the last reset.
unsigned long name_cache_reads();

}  // namespace platform
