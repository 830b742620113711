// uucp/uucp_scan.h - the UUCP scan and the .Bag scan.
//
// uucp_scan reads the execute files (X.) that the transport left in
// SPOOL/MYFEED/ (and the fast-return jobs this run wrote there), finds each
// one's data file under its munged spool name and hands rnews and rmail
// work to the batch reader; bag_scan does the same for the loose news
// batches (*.Bag) of the BAGS directories. Both deliver through the sink.
//
// Inputs are deleted only once the sink committed what was gated from them
// (see inbound_sink.h): a served input waits, by name, on a pending list;
// the scan commits every 1,000 inputs and at its end (end_output), deletes
// the waiting inputs when the commit returned true (under a removal journal,
// so that no job is ever left half deleted: input_removal.h) and keeps
// them, with a status line each, when it returned false. With TEST nothing
// is deleted. The log lines of a scan are written in pieces
// (console::LogHold), all of them before inputs are deleted.
// Every input that is not gated gets a status line saying why; dot-files
// and anything that is not a regular file (symbolic links included) are
// skipped.
//
// Security: the X. file is outside input. Its "I" name is refused (status
// line, X. file left in place) when it holds a path separator, "..", a
// control character, or is empty: the gateway never reads, gates or deletes
// a file outside its spool because a peer named it. An X. file without an
// "I" line is left in place. X. files are read to 3999 bytes: of a longer
// one the line cut at that byte is dropped whole and the rest is ignored,
// with a status line (a job whose "I" or "C" line is lost that way stays in
// place like any job without one).
#pragma once

#include <cstddef>
#include <string_view>

#include "uucp/inbound_sink.h"

namespace uucp {

constexpr std::size_t kXfileMax = 3999;
constexpr std::size_t kCommitEvery = 1000;

// uucp_scan - the UUCP scan phase; buffer_size is the usable size of the
// usenet buffer (base::buffers.usenet_buffer_size in a run).
void uucp_scan(InboundSink& sink, std::size_t buffer_size);
// bag_scan - the .Bag scan phase.
void bag_scan(InboundSink& sink, std::size_t buffer_size);

// xfile_name_refusal - why an "I" name may not name a data file ("" when it
// may): empty, a path separator, "..", a control character.
std::string_view xfile_name_refusal(std::string_view name);

}  // namespace uucp
