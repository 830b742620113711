// fuzz/packet_check.h - what every outbound packet the gateway writes must
// look like, for the fuzz targets that gate into a scratch outbound.
//
// check_packet aborts (a crash for libFuzzer) unless the packet reads back
// whole: the 58-byte header, packed messages of type 2 each with a date
// field of 19 characters and its four NUL-terminated strings, then the two
// zero bytes of the end and nothing after them; and unless the 0x01 bytes
// of every message text begin lines (only the gateway's own kludges start
// with one).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz_support {

inline void check_packet(const std::string& p) {
  auto word = [&p](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(p[at]) | static_cast<unsigned char>(p[at + 1]) << 8);
  };
  if (p.size() < 60) std::abort();
  std::size_t at = 58;
  while (word(at) == 2) {
    if (at + 34 > p.size() || p[at + 14 + 19] != '\0') std::abort();
    if (std::strlen(p.c_str() + at + 14) != 19) std::abort();
    std::size_t i = at + 34;
    for (int field = 0; field < 4; ++field) {
      const std::size_t nul = p.find('\0', i);
      if (nul == std::string::npos) std::abort();
      if (field == 3)
        for (std::size_t k = i; k < nul; ++k)
          if (p[k] == '\x01' && k > i && p[k - 1] != '\r' && p[k - 1] != '\n') std::abort();
      i = nul + 1;
    }
    at = i;
    if (at + 2 > p.size()) std::abort();
  }
  if (at + 2 != p.size() || word(at) != 0) std::abort();
}

}  // namespace fuzz_support
