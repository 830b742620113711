// driver/config_read.h - reading one configuration file at the start of its
// pass.
//
// The steps, in their order: the store built from the file and its includes
// (config_load), the main log opened (LOG), the warning for a store without
// MAP lines, the sequence counters loaded from SEQUENCE.VSK, every setting
// read and checked (settings_read). The main log opens after the store is
// built: the reader's own status lines (an unreadable file, an inclusion
// cycle) reach the screen only, everything after them the log as well.
//
// Diagnostics: a file that cannot be read ends the process with exit code
// 255; a missing or invalid required value with exit code 1 (fatal_init).
// Lines whose keyword nobody reads are ignored; one status line says how
// many, and that vesk /CHECK lists them.
#pragma once

#include <string_view>

namespace driver {

// config_read - read the configuration file path and set every setting.
void config_read(std::string_view path);

}  // namespace driver
