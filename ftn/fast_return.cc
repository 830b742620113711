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

  const std::string& list = config::store.fastreturn;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find('\n', pos);
    if (end == std::string::npos) end = list.size();
    // Host names ignore case: the line is compared lower-cased, like the address.
    const std::string line = base::to_lower(std::string_view(list).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (base::wildcard_match(line, a)) return 1;
    const std::string sep = kSep;
    if (base::wildcard_match("*" + sep + line + sep + "*", a) ||
        base::wildcard_match("*" + sep + line, a)) {
      std::size_t at = a.find('@');
      if (at != std::string::npos && !ftn_host_to_address("outgoing", a.substr(at + 1)).empty())
        return 1;
    }
  }
  return 0;
}

}  // namespace ftn
