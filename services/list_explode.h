// services/list_explode.h - the mailing-list explode phase: every queue file
// of a list sent to the list's members.
//
// Configuration lines (fields separated by blanks or commas):
//   EXPLODE dir listfile name news echo
// Every "*.MLQ" file of dir (capture: list_capture.h) goes to each member of
// listfile (one address per line, leading blanks skipped, "#" lines skipped,
// the address ended by a blank, ";" or the line end), to the news address
// unless it was captured from news, and to the echo address unless it was
// captured from echomail; the sender himself gets no copy unless ML-COPY (or
// ML_COPY) is defined. Members on the Internet side get rmail jobs for
// MYFEED, members on the gateway's own FTN side (is_fast_return) fast-return
// jobs that the run's last UUCP scan delivers as netmail; each job names at
// most MAXRMAIL characters of recipients. The list's signature (the
// signature section for the list address) ends every copy. The sent queue
// file is renamed to ".MLS" (deleted when that name is taken).
//
// Each queue file is one input with a job writer of its own: its jobs become
// visible only after all of them were written and flushed to disk, and only
// then is the queue file renamed. When any job of it fails (a full disk),
// none of its jobs is published and the queue file stays for the next run.
//
// Diagnostics: "Scanning .MLQ" in the window; "Scanning for %s", "Found %s",
// "Could not open mailing list! %s", "Could not open %s", "Kept %s: its list
// mail could not be written"; one traffic line "xo:" per job, once published.
#pragma once

namespace services {

// ml_explode_all - the phase: every EXPLODE line's queue directory.
void ml_explode_all();

}  // namespace services
