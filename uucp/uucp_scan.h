// uucp/uucp_scan.h - the UUCP scan and the .Bag scan.
//
// uucp_scan reads the execute files (X.) that the transport left in
// SPOOL/MYFEED/ (and the fast-return jobs this run wrote there), finds each
// one's data file under its munged spool name and hands rnews and rmail
// work to the batch reader; bag_scan does the same for the loose news
// batches (*.Bag) of the BAGS directories. Both deliver through the sink.
//
// Inputs are deleted only once the sink committed what was gated from them
// (see inbound_sink.h); with TEST nothing is deleted. Every input that is not
// gated gets a status line saying why.
//
// Security: the X. file is outside input. Its "I" name is refused (status
// line, X. file left in place) when it holds a path separator, "..", a
// control character, or is empty: the gateway never reads, gates or deletes
// a file outside its spool because a peer named it. X. files are read to
// 3999 bytes.
#pragma once

#include <string_view>

#include "uucp/inbound_sink.h"

namespace uucp {

// uucp_scan - the UUCP scan phase.
void uucp_scan(InboundSink& sink);
// bag_scan - the .Bag scan phase.
void bag_scan(InboundSink& sink);

}  // namespace uucp
