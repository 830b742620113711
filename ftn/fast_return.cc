// ftn/fast_return.cc - does an address belong to the gateway's own FTN side?
#include "ftn/fast_return.h"

#include <string>

#include "base/rfc_normalise.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "config/settings.h"
#include "config/store.h"
#include "ftn/address.h"

namespace ftn {

namespace {

// The site at the end of an address, or anywhere between separators.
constexpr const char* kSep = "[@%!.]";

}  // namespace

int is_fast_return(std::string_view address) {
  const std::string a = base::to_lower(base::rfc_normalise(address, ""));

  if (!config::settings.explicit_fastreturn) {
    const std::string site = base::to_lower(config::settings.mysite);
    const std::string sep = kSep;
    for (const std::string& pattern :
         {"*@*" + sep + site + sep + "*", "*@" + site + sep + "*", "*" + sep + site})
      if (base::wildcard_match(pattern, a)) return 1;
  }

  bool ours = false;
  base::for_each_line(config::store.fastreturn, [&](std::string_view entry) {
    // Host names ignore case: the line is compared lower-cased, like the address.
    const std::string line = base::to_lower(entry);
    if (base::wildcard_match(line, a)) {
      ours = true;
      return true;
    }
    const std::string sep = kSep;
    if (base::wildcard_match("*" + sep + line + sep + "*", a) ||
        base::wildcard_match("*" + sep + line, a)) {
      std::size_t at = a.find('@');
      if (at != std::string::npos && !ftn_host_to_address("outgoing", a.substr(at + 1)).empty()) {
        ours = true;
        return true;
      }
    }
    return false;
  });
  return ours ? 1 : 0;
}

}  // namespace ftn
