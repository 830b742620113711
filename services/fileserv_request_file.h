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
#pragma once

#include <string_view>

namespace services {

// fileserv_make_req_file - handle of a new, empty request file, or 0
// ("Could not create %s!" with the path). The caller counts a 0, like a
// false from fileserv_close_req_file, as a failure of its input, so that the
// input is kept.
int fileserv_make_req_file();
// fileserv_req_write - append text; false after a failure.
bool fileserv_req_write(int handle, std::string_view text);
// fileserv_close_req_file - publish the request file; false (status line)
// when it could not be written in full.
bool fileserv_close_req_file(int handle);
// fileserv_requester_safe - requester may stand as the first line of a
// request file: one line, and not read back as "CCLIST " or "CCFILE ".
bool fileserv_requester_safe(std::string_view requester);

}  // namespace services
