// base/rfc_normalise.h - RFC 822 / UUCP addresses in normal form.
//
// rfc_normalise brings an address into lower-case user@host form: bang paths
// reversed, "%" hacks turned into "@", quoted parts left alone, and the
// local site removed from the end of the host. The configuration checks,
// the section lookups and the mappers of both directions compare addresses
// in this form. The result is cut to 2047 characters.
#pragma once

#include <string>
#include <string_view>

namespace base {

// rfc_normalise - lower-case user@host form with local_site removed from the
// end of the host (nothing removed when local_site is empty).
std::string rfc_normalise(std::string_view address, std::string_view local_site);

}  // namespace base
