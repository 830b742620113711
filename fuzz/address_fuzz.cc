// Fuzz the address parsers and rewriters with arbitrary text: no crash, no
// read past a buffer, and the FTN form of a parsed address parses back to the
// same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/rfc_normalise.h"
#include "base/wildcard.h"
#include "config/settings.h"
#include "config/store.h"
#include "ftn/address.h"
#include "ftn/rfc_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = [] {
    config::store_reset();
    config::settings.mysite = "vesk";
    config::settings.domain = "example.org";
    base::ftn_parse("2:250/1", config::settings.sendto_address);
    return true;
  }();
  (void)ready;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  base::FtnAddress a;
  base::ftn_parse(text, a);
  base::FtnAddress b;
  base::ftn_parse(base::ftn_format(a), b);
  if (!a.same_node(b) && a.zone != 0 && a.net != 0) std::abort();

  (void)ftn::fnz_to_dash(text);
  (void)ftn::fnz_user_to_dash(text);
  (void)ftn::ftn_host_to_address("joe", text);
  (void)base::rfc_normalise(text, "vesk");
  (void)ftn::rfc_to_bang(text);
  (void)ftn::rfc_address_extract(text);
  (void)ftn::header_value(text, "From:");
  std::size_t cut = size / 2;
  (void)base::wildcard_match(text.substr(0, cut), text.substr(cut));
  return 0;
}
