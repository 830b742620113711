// intake/intake_job.h - one incoming message or news batch left in the
// gateway's spool the way the UUCP transport leaves incoming work.
//
// The gateway's UUCP scan reads execute files (X.) in SPOOL/MYFEED/ and finds
// each one's data file under the spool name of its "I" record. An intake job
// is exactly that: a data file holding the input as it came, and an execute
// file
//     U <user> <node>
//     F D.<job>
//     I D.<job>
//     C rmail <recipient> ...     (or: C rnews)
// both under the names spool_name gives for MYSITE and MYFEED. The job name is
// MYFEED cut to 7 characters, a grade letter ("R" for mail, "B" for news
// batches; the gateway's own jobs use "M" and "N", so the names never meet)
// and four hex digits of the intake counter.
//
// Contract:
// - Complete or absent: both files are written under dot-names, flushed to
//   disk (every file of the intake before the first is renamed), and renamed
//   into place without replacing anything, the data file first; the execute file is what makes the scan see the job. The
//   directory is flushed before intake_take reports success. On any failure
//   nothing of the job stays in the spool.
// - The intake counter "INTAKE.VSK" (4 bytes, little-endian) in the
//   installation directory is locked while a number is taken; a lock held
//   longer than wait_ms is a temporary failure. A name that exists already
//   is a temporary failure too (the counter has moved on for the next try).
// - Input longer than limit bytes is refused and nothing is kept.
// - A mail with more recipients than one rmail command line carries (250,
//   or 2047 characters of "rmail ..." as the scan reads it) becomes several
//   jobs with the same data; all of them are published, or none.
//
// Security: recipients come from the caller's command line and reach a line
// of the execute file. A recipient holding a control character, or a blank
// or comma outside double quotes (it would become two recipients), is
// refused, and so is one that does not fit a command line on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

enum class IntakeKind { mail, news };

struct IntakeRequest {
  IntakeKind kind = IntakeKind::mail;
  std::vector<std::string> recipients;  // mail only
  std::string user, node;               // the "U" record; empty user: from the input
  std::string spool_dir;                // SPOOL/MYFEED/, with its separator
  std::string mysite, myfeed;
  std::uint64_t limit = 0;              // bytes of input at most
  unsigned wait_ms = 30000;             // for the counter's lock
  std::string counter_path = "INTAKE.VSK";
};

enum class IntakeStatus { taken, refused, temporary };

struct IntakeResult {
  IntakeStatus status = IntakeStatus::temporary;
  std::string message;                     // why, when not taken
  std::vector<std::string> execute_files;  // paths of the published execute files
  std::uint64_t bytes = 0;                 // input taken
};

// InputReader - up to n bytes of input into buf: bytes read, 0 at the end,
// -1 on a read error.
using InputReader = std::function<long(char* buf, std::size_t n)>;

// recipient_problem - why recipient cannot stand on an rmail command line,
// or "" when it can.
std::string recipient_problem(std::string_view recipient);

// recipient_groups - the recipients cut into the command lines of jobs.
std::vector<std::vector<std::string>> recipient_groups(const std::vector<std::string>& recipients);

// sender_of_from_line - the sender word of a "From " envelope line, or ""
// when line is none or the word is no safe single word.
std::string sender_of_from_line(std::string_view line);

// execute_text - the execute file of job with recipients (mail) or rnews.
std::string execute_text(const IntakeRequest& request, std::string_view job,
                         const std::vector<std::string>& recipients);

// intake_take - read the whole input through read and leave it as one job
// (or several, see above) in the spool.
IntakeResult intake_take(const IntakeRequest& request, const InputReader& read);

}  // namespace intake
