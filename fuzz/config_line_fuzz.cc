// Fuzz the configuration line normaliser and the statement test: any bytes
// in, a normalised line out that keeps the normaliser's own guarantees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  config::config_normalise_line(line);
  std::string again = line;
  config::config_normalise_line(again);
  // Normalising twice changes nothing more (a dropped CR may join two
  // slashes into a comment, so only inputs without CR are held to it).
  bool has_cr = false;
  for (std::size_t i = 0; i < size; ++i) has_cr |= data[i] == '\r';
  if (!has_cr && again != line) std::abort();
  (void)config::statement_is(line, "INCLUDE");
  return 0;
}
