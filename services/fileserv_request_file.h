// services/fileserv_request_file.h - new file-server request files.
//
// A request file is "%lx.Req" (msg_sequence in hex, then incremented) in
// SPOOL/MYFEED/. It is written under a dot-name and appears, complete, only
// when fileserv_close_req_file publishes it; an existing name is never
// replaced (the next number is taken).
//
// Security: the first line of a request file names who is answered; a first
// line "CCLIST ..." or "CCFILE ..." makes the file server mail a list of
// addresses or every address in a local file. Writers that take the
// requester from outside mail check it with fileserv_requester_safe first.
// A request line that holds a path separator names a file by its absolute
// path, sent without the list file's say and possibly truncated or deleted
// afterwards: text taken from outside input goes in through
// fileserv_req_write_guarded, which never lets such a line through.
#pragma once

#include <string>
#include <string_view>

namespace services {

// fileserv_req_dir - the directory of the request files, SPOOL/MYFEED/.
std::string fileserv_req_dir();
// fileserv_make_req_file - handle of a new, empty request file, or 0
// ("Could not create %s!" with the path). The caller counts a 0, like a
// false from fileserv_close_req_file, as a failure of its input, so that the
// input is kept.
int fileserv_make_req_file();
// fileserv_req_write - append text; false after a failure.
bool fileserv_req_write(int handle, std::string_view text);
// fileserv_req_write_guarded - append whole lines taken from outside input
// (a request mail, or texts filled in with its addresses) so that each reads
// back as written: carriage returns are dropped, a comment (";") longer than
// one line goes on over further ";" lines, any other line is cut to one line
// and, when it would read back as an absolute name, is written as a comment
// instead (status line). False after a failure.
bool fileserv_req_write_guarded(int handle, std::string_view text);
// fileserv_close_req_file - publish the request file; false (status line)
// when it could not be written in full. With durable the file and its
// directory are flushed to disk first, for a writer whose caller deletes its
// input without flushing the file system.
bool fileserv_close_req_file(int handle, bool durable = false);
// fileserv_requester_safe - requester may stand as the first line of a
// request file: one line, and not read back as "CCLIST " or "CCFILE ".
bool fileserv_requester_safe(std::string_view requester);
// fileserv_line_is_absolute - a request line (not a comment) that the file
// server reads as an absolute file name: it holds "\" or "/".
bool fileserv_line_is_absolute(std::string_view line);

// kReqLineMax - the characters a reader of request files takes as one line.
constexpr std::size_t kReqLineMax = 511;

}  // namespace services
