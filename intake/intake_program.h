// intake/intake_program.h - vesk-rmail and vesk-rnews: mail and news from
// the host's mailer, news server or UUCP taken into the gateway's spool.
//
//   vesk-rmail [-d INSTALLATION] RECIPIENT...   one message on standard input
//   vesk-rnews [-d INSTALLATION]                one article or batch
//
// They are made for an MTA's pipe transport, INN's program feed, or as the
// rmail and rnews that Taylor UUCP's uuxqt runs for the gateway's site. The
// input is left as one job (intake_job.h) for the next gateway run; the
// configuration is read from the installation's gateway.cfg (in memory: no
// temporary file is written for it), of which only
// SPOOL, MYSITE, MYFEED, INTAKE-LIMIT and INTAKE-WAIT are used:
//   INTAKE-LIMIT n   largest input taken, in bytes (a K or M suffix for
//                    kilobytes or megabytes; default 10M)
//   INTAKE-WAIT n    seconds to wait for the intake counter's lock (default 30)
// The "U" record names UU_USER and UU_MACHINE when uuxqt set them; otherwise
// the sender of the input's "From " line (mail) or "news", and MYFEED.
//
// Exit codes (sysexits): 0 the input is in the spool, flushed to disk; 65
// (EX_DATAERR) input larger than INTAKE-LIMIT, or a recipient that cannot be
// written: refused, nothing kept; 64 (EX_USAGE) a bad command line; 75
// (EX_TEMPFAIL) everything else - the installation, the configuration, the
// counter's lock held too long, a full disk - so that the caller keeps the
// input and tries again: nothing taken is ever lost. Even where the
// configuration reader ends the process itself, the exit code becomes 75.
//
// Diagnostics: nothing is printed on success. A failure is one line on
// standard error, "vesk-rmail: ..." (the caller shows it in its log or
// bounce). The main log is not written: a run holds it locked, and an intake
// must never keep a run from its log.
#pragma once

#include "intake/intake_job.h"

namespace intake {

// intake_main - the program for kind; the exit code.
int intake_main(int argc, char** argv, IntakeKind kind);

// parse_limit - an INTAKE-LIMIT value: digits and an optional K or M suffix;
// false for anything else. Empty gives the default.
bool parse_limit(std::string_view text, std::uint64_t& bytes);

}  // namespace intake
