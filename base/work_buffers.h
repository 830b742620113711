// base/work_buffers.h - the work buffers of one configuration pass.
//
// One FTN-side and one Internet-side message buffer, sized and allocated by
// the run driver from MAX_FIDONET, SPLIT and MAX_USENET at the start of each
// pass and released at its end; the message readers hold their message text
// there.
#pragma once

#include <cstdint>
#include <string>

namespace base {

struct WorkBuffers {
  std::string fido_buffer;       // capacity fido_buffer_size + 1024
  std::uint32_t fido_buffer_size = 0;
  std::string usenet_buffer;     // capacity usenet_buffer_size + 1000
  std::uint32_t usenet_buffer_size = 0;
};
extern WorkBuffers buffers;

}  // namespace base
