// ftn_inbound/ftn_message.cc - one decoded packed message.
#include "ftn_inbound/ftn_message.h"

#include <cstring>

namespace ftn_inbound {

void FtnMessage::clear() {
  std::memset(header, 0, sizeof header);
  date.clear();
  to_name.clear();
  from_name.clear();
  subject.clear();
  text.clear();
  body.clear();
  area.clear();
  origin.clear();
}

}  // namespace ftn_inbound
