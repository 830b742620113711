// base/ftn_address.h - the FTN address value: the record and its FTN text
// form, read and written.
//
// FTN form: zone:net/node.point[@domain], as the configuration, the kludges
// and the origin lines write it. Numbers are kept modulo 65536; FTN_ANY
// marks a wildcard field of a pattern ("*"). The other text forms (fnz,
// dash, host names) and the nodelist check are in ftn/address.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

constexpr std::uint16_t FTN_ANY = 65535;

// The FTN domain of Internet addresses in fnz form (user@f11.n250.z1.<domain>),
// used where a configuration gives none.
constexpr const char* kFtnDomain = "fidonet.org";

struct FtnAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  std::string domain;  // at most 63 characters

  // same_node - zone, net, node and point all equal (domain ignored).
  bool same_node(const FtnAddress& o) const {
    return zone == o.zone && net == o.net && node == o.node && point == o.point;
  }
};

// ftn_parse - fill address from text; never fails, missing parts are 0.
void ftn_parse(std::string_view text, FtnAddress& address);
// ftn_address_valid - text is one whole FTN address: [zone:]net/node[.point]
// [@domain], every number decimal and at most 65535, no wildcard. The form
// a configuration must give for the gateway's own addresses.
bool ftn_address_valid(std::string_view text);
// ftn_format - the FTN form, leaving out zero parts.
std::string ftn_format(const FtnAddress& address);

// ftn_number - the decimal value of the leading digits of text (after blanks
// and an optional sign, as atoi reads it), modulo 65536; 0 without digits.
std::uint16_t ftn_number(std::string_view text);

}  // namespace base
