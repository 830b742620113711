// uucp/job_writer.h - UUCP jobs for the neighbouring site: rmail and rnews.
//
// A job is an execute file (X.), a data file (D.) and, unless TCPIP, a
// command file (C.) in the spool directory SPOOL/<site>/, stored under the
// munged names of spool_name.h. The open functions give the caller the
// handle of the job's data file; the caller writes it with uucp_job_write
// and finishes it with uucp_close_job.
//
// Contract:
// - Nothing of a job is visible before uucp_close_job: every file is written
//   under a dot-name and renamed into place, the data file first, then the
//   execute file, the command file last (it is what makes the transport send
//   the job). A news job's close publishes only its data file; its X. and C.
//   files follow with uucp_publish_news_job once the batch is compressed.
// - A job never replaces a file of the spool: when any of the three names
//   chosen from job_sequence exists, the next number is taken.
// - Every failure to create, write or publish a file gives a status line and
//   counts in the writer's failures, so that the owner of a whole input file
//   can keep that input for a later run. A recipient that is unsafe on the
//   rmail command line is refused with a status line but is not a failure:
//   keeping the input would not make it any safer.
// - Files are committed without fsync; the caller flushes once per input
//   file (platform::sync_filesystem) before it deletes the input. With
//   defer_triggers the last file of each job (the one that makes
//   the transport act on it) is published only after a flush of everything
//   written before it (uucp_publish_waiting), so that after a crash the
//   transport never finds a job whose data did not reach the disk.
// - A news batch's data file is written in blocks (platform::OutputFile::
//   set_buffered): a write error can surface one or more uucp_job_write
//   calls late, or at uucp_close_job; either way the job fails and counts.
//
// Security: addresses reach the "C rmail" line of the execute file, which the
// remote uuxqt hands to a shell. An address holding ; & | ` $ < > \ or a
// control character, or beginning with "-", is refused (uucp_address_safe);
// unsafe cc-list entries are left out with a status line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace uucp {

// JobWriter - the jobs of one input (a packet, a batch): the jobs open, the
// news job whose X. and C. files wait for its batch to be compressed, the
// jobs whose last file waits for a flush, and the failures counted. The
// owner creates one per input and lets it end when the input is done; it
// drops what is still unpublished then (nothing of it becomes visible).
//
// The names taken in each spool directory (one listing per configuration
// store, then every name chosen since) are kept for all writers, so that
// two writers never choose the same job name.
class JobWriter {
 public:
  JobWriter();
  ~JobWriter();
  JobWriter(const JobWriter&) = delete;
  JobWriter& operator=(const JobWriter&) = delete;

  // uucp_open_mail_job - a new rmail job for recipient; sender is the From:
  // address text. cc_list is "" (the one recipient), "\x01" followed by the
  // name of a cc file, or a recipient list separated by blanks. The handle
  // of the open, empty data file, or 0.
  int uucp_open_mail_job(std::string_view recipient, std::string_view sender, std::string_view cc_list = {});
  // uucp_open_bounce_job - uucp_open_mail_job(recipient, "mailer-daemon").
  int uucp_open_bounce_job(std::string_view recipient);
  // uucp_open_list_job - an rmail job of a mailing list's explode: always in
  // MYFEED's spool directory (no ROUTESPOOL), "#-f" naming the list, the U
  // line's user the list name in bang form (uucp with XQT_FROM_UUCP), the
  // recipients blank-separated on the "C rmail" line (unsafe ones left out).
  // fast: for the gateway's own FTN side, no suffixes and no C. file, so
  // that the gateway's own UUCP scan delivers it. The data file's handle, or 0.
  int uucp_open_list_job(std::string_view list_name, std::string_view recipients, bool fast);
  // uucp_open_news_job - a new rnews job; the data file's handle or 0. Sets
  // last_news_data_file.
  int uucp_open_news_job();
  // uucp_job_write - append data to the job's data file; false after a failure.
  bool uucp_job_write(int handle, std::string_view data);
  // uucp_job_size - bytes written to the data file so far (-1: no such job).
  long long uucp_job_size(int handle) const;
  // uucp_close_job - publish the job (news: its data file only); false when
  // not everything was published (status line, failure counted).
  bool uucp_close_job(int handle);
  // uucp_abort_job - drop an open job; nothing of it is published.
  void uucp_abort_job(int handle);
  // uucp_publish_news_job - publish the X. and C. files of the news job whose
  // data file was closed last; false on failure (counted). True when none waits.
  bool uucp_publish_news_job();
  // uucp_publish_waiting - flush the spool to disk (one syncfs), then publish
  // the last files of the waiting jobs; false when the flush or a publish
  // failed (status line, failures counted; a job that cannot be published is
  // removed). True when none waits. Called on its own every 1,000 jobs.
  bool uucp_publish_waiting();

  // defer_triggers - with on, the last file of each job (C., or X. without
  // one) waits for uucp_publish_waiting: for a writer of many jobs from one
  // input.
  void defer_triggers(bool on);
  // failures - jobs that could not be made or published in full, and the
  // other outputs of the same input noted with note_failure.
  unsigned long failures() const;
  // note_failure - an output of the input that is not a job (a queue file,
  // a saved text) could not be written: counted in failures, so that the
  // owner keeps the input as for a failed job.
  void note_failure();
  // last_news_data_file - spool name (no directory) of the data file of the
  // news job opened last.
  const std::string& last_news_data_file() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// job_names_reset - forget the spool listings and the names chosen, and the
// spool directories made (tests).
void job_names_reset();

// uucp_spool_dir - SPOOL with a trailing separator ("" when SPOOL is unset).
std::string uucp_spool_dir();

// uucp_from_lines - the "From " and Received: lines for the job opened last
// ("" with TCPIP).
std::string uucp_from_lines(std::string_view sender);
// uucp_path_line - one "Path:" header line, ending in a line feed.
std::string uucp_path_line(std::string_view sender);

// uucp_address_safe - address may stand as one word on a "C rmail" line.
bool uucp_address_safe(std::string_view address);

}  // namespace uucp
