// config/keywords.h - reading one configuration file into the settings.
//
// The run driver reads a configuration file in steps (driver/config_read.h),
// with the main log opened and the sequence counters loaded between them:
// config_load builds the store, widens the FTPMAIL- aliases to FILESERV-,
// appends TEST for the /TEST switch and upper-cases the keep, kill, hide,
// allow and blockaddr texts; config_check_mapping warns about a store
// without MAP lines; settings_read then reads every keyword that has a
// default, alias, limit or check into config::settings, in a fixed order.
// The first missing or invalid required value ends the run (fatal_init,
// exit code 1).
//
// settings_read also sets the run flags mail_enabled, news_enabled and
// fido_enabled (SKIP_ keywords, overridden by the /MAIL /NEWS /FIDO
// switches).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace config {

// The version text shown in the mail-agent text.
constexpr const char* kMailAgentName = "VESK+";

// Built-in 8-bit translation, entries 128 to 255.
extern const std::array<unsigned char, 128> kBuiltinTranslation;

// config_load - "Reading Cfg..", the store built from the file path and its
// includes, then the edits of the stored text.
void config_load(std::string_view path);
// config_check_mapping - the warning (and a pause) for a store without MAP lines.
void config_check_mapping();
// settings_read - every setting read from the store, in its order, checked.
void settings_read();

// config_number - decimal value as the settings read it: leading blanks and a
// sign allowed, conversion stops at the first non-digit, empty gives 0;
// taken modulo 2^32.
std::uint32_t config_number(std::string_view text);

// build_translation - the 256-entry table: 0-127 identity, 128-255 from
// table128 (exactly 128 characters) or the built-in table when it is empty.
std::array<unsigned char, 256> build_translation(std::string_view table128);

}  // namespace config
