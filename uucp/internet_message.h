// uucp/internet_message.h - one Internet-side message as the UUCP readers
// hand it on.
//
// The readers of incoming rnews batches and rmail jobs fill one of these per
// message (per batch entry, per data file) and give it, unchanged for every
// recipient, to whatever serves the message. Its header names were brought
// into "Content-Type:" form by normalize_header_names, so header lookups
// (ftn::header_value) find them.
//
// Contract: text never holds more than the usenet buffer size - 1 bytes;
// cut says that the end of the message was dropped to fit. The object lives
// while its message is served and is reused for the next one.
#pragma once

#include <string>

namespace uucp {

struct InternetMessage {
  std::string text;        // header, empty line, body; line feeds
  bool cut = false;        // message_cut: the end did not fit the buffer
  bool from_uucp = true;   // replies and bounces go back through UUCP
  std::string requestor;   // uucp_requestor, "node!user" of the X. file; empty for .Bag batches
  // Reply code paths (bounce, forward) turn CRs of text into LFs in place,
  // as later recipients of the same message see them.
};

// normalize_header_names - in each header line of text (up to the first two
// line feeds in a row), up to its first blank or tab, a character that
// follows a non-letter (or starts the text) is upper-cased, every other one
// lower-cased: "MESSAGE-ID:" becomes "Message-Id:".
void normalize_header_names(std::string& text);

}  // namespace uucp
