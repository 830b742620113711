// services/fileserv_senders.h - one file found by the file server becomes
// mail to the requester: plain text cut into parts, uuencoded parts, or one
// MIME message with a base64 body part; and the header every file-server
// message has, the reply to a request included.
//
// Every message is an rmail job of the request's job writer (FileservState
// ::jobs) to the requester, or to the cc list. Files are streamed: text a
// line at a time, uuencode and base64 in blocks of 45000 input bytes, so
// memory stays flat whatever the size of the file.
//
// Diagnostics: the status lines of each step ("Checking file %s for binary
// characters", "Could not create mail packet for fileserv!", ...), the
// progress lines in the current window, the header log for each file
// message, and an "eo" traffic line for each text or uuencoded part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/fileserv_state.h"

namespace services {

// fileserv_display_name - the part of path after its last ":", "\", "/" or
// blank (trailing ones ignored): the name a file is sent under.
std::string fileserv_display_name(std::string_view path);

// fileserv_open_file - path opened to be sent (binary, shared), or 0 after
// the status lines ("Could not open %s for <kind>fileserv!") and the
// apology in the reply.
int fileserv_open_file(FileservState& st, const std::string& path, int reply, const char* kind);
// fileserv_file_size - the length of an open file (0 when unknown).
unsigned long long fileserv_file_size(int handle);

// fileserv_open_message - a new message of the answer with its header:
// name is a file's display name or "" for the reply to the request; part 0
// the reply, 1 or more a numbered part of total, -1 a MIME message. The
// handle of its data file, or 0.
int fileserv_open_message(FileservState& st, std::string_view name, int part, unsigned long total);
// fileserv_write - text appended to a message; false after a failure.
bool fileserv_write(FileservState& st, int message, std::string_view text);
// fileserv_close_message - finish a message (it is published with the rest
// of the answer); once it is published it counts in total_to_usenet and,
// with traffic_bytes >= 0, gets its "eo" traffic line with that byte count.
// False when it could not be written.
bool fileserv_close_message(FileservState& st, int message, long long traffic_bytes = -1);

// is_binary_file - 2 when the first 8192 bytes of the open file hold a byte
// that is not printable ASCII, tab to carriage return or 26, or the file is
// empty; 1 otherwise. The file is read from its start and rewound.
int is_binary_file(int handle, std::string_view path);

// The senders: each writes a one-line summary of the file into the reply
// and is true when every message of the file was written.
// ftpmailascii - the file as plain text parts of about part_size bytes,
// whole lines each.
bool ftpmailascii(FileservState& st, std::string_view path, int reply);
// ftpmailbinary - the open file uuencoded, part_size input bytes a part;
// closes the file.
bool ftpmailbinary(FileservState& st, int handle, std::string_view path, int reply);
// ftpmailmime - the file as one MIME message with a base64 part.
bool ftpmailmime(FileservState& st, std::string_view path, int reply);

// uuencode_chunk - count bytes of in (fewer at its end) uuencoded into the
// message out, one write per block of 45000 bytes; at the end of the file a
// line holding only "`" follows and at_end is set. False when a write failed.
bool uuencode_chunk(FileservState& st, int in, int out, std::uint32_t count, bool& at_end);

}  // namespace services
