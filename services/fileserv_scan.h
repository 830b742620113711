// services/fileserv_scan.h - the file server's request phase: every request
// file in SPOOL/MYFEED/ is answered, its files sent, and then deleted.
//
// A request file's first line names the requester ("CCLIST " and a list of
// addresses, or "CCFILE " and the name of a file of addresses, for several);
// ";" lines are text for the reply; every other line is a request: SIZE:n,
// ASC, BIN, MIM(E), DET, an absolute name (holding "\" or "/", optionally
// after "#" to truncate or "^" to delete the file once sent), or a name or
// wildcard pattern looked up in the list file (FILESERV-LIST, else OKFILES),
// after FILESERV-HOLD. List lines: a directory or wildcard path, or a magic
// name and the real path it sends ("NAME PATH" or "@NAME PATH").
// FILESERV-MAXFILES and FILESERV-MAXBYTES limit what one request file gets;
// absolute names are not limited.
//
// Contract: the answer (the reply and every message of every file) is
// written into a job writer of the request's own and published once the
// whole request was read; then the spool is flushed, the request file
// deleted and only then are files truncated or deleted as asked. When any
// message could not be written (a full disk, a failed read of a file being
// sent), nothing more of the answer is published and the request file stays
// for the next run. A request whose requester is refused by the job writer,
// or that names none, can never be answered: it is renamed to ".bad" with a
// status line.
//
// Security: absolute names are honoured as they stand: the gateway's own
// writers of request files from outside input never write one
// (fileserv_request.h, fileserv_request_file.h). A name or pattern from a
// request is only ever matched against the names listed in the list file's
// directories; dot-files there are never sent.
#pragma once

#include <string_view>

#include "services/fileserv_state.h"

namespace services {

// fileserv_scan - the request phase.
void fileserv_scan();
// process_req - answer the request file directory + name; true when it was
// answered and deleted.
bool process_req(std::string_view directory, std::string_view name);
// ftpmailget - one request line of st's request file, answered into reply.
void ftpmailget(FileservState& st, std::string_view line, int reply);
// ftpmail_send - one file: the limits, the mode, then its sender; true when
// all of it was written.
bool ftpmail_send(FileservState& st, std::string_view path, int reply);

}  // namespace services
