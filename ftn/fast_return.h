// ftn/fast_return.h - does an address belong to the gateway's own FTN side?
//
// Such addresses are served by the gateway itself: mail jobs to them are left
// in the spool without a command file, to be found by the gateway's own UUCP
// scan. An address qualifies by MYSITE (unless EXPLICITFASTRETURN) or by a
// FASTRETURN line, either as a pattern or as a site whose host is a valid FTN
// host name.
#pragma once

#include <string_view>

namespace ftn {

// is_fast_return - 1 when address belongs to the gateway's FTN side, else 0.
int is_fast_return(std::string_view address);

}  // namespace ftn
