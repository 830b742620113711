// base/work_buffers.cc - the work buffers of one configuration pass.
#include "base/work_buffers.h"

namespace base {

WorkBuffers buffers;

}  // namespace base
