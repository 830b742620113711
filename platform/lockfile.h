// platform/lockfile.h - the run lock.
//
// The open lock, not the file's existence, is the lock: a file left by a
// killed run stops nobody.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class LockResult { acquired, held, error };

// lock_name_for - the lock file for a program path: the extension of the last
// component replaced by ".lck", or ".lck" added when it has none; placed in dir.
std::string lock_name_for(std::string_view program_path, std::string_view dir);

// lock_take - open (creating) and lock path exclusively, non-blocking. On
// acquired, handle holds the open descriptor. On error, err holds the text.
LockResult lock_take(std::string_view path, int& handle, std::string& err);
// lock_drop - close handle (when above 0) and delete path; 0 or -1.
int lock_drop(std::string_view path, int& handle);

}  // namespace platform
