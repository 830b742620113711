// ftn/address.h - FTN addresses: the record, its FTN, fnz and dash forms,
// host names turned back into addresses, and the nodelist index check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ftn {

constexpr std::uint16_t FTN_ANY = 65535;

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
// ftn_format - the FTN form, leaving out zero parts.
std::string ftn_format(const FtnAddress& address);

}  // namespace ftn
