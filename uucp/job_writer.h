// uucp/job_writer.h - UUCP jobs for the neighbouring site: rmail and rnews.
//
// A job is an execute file (X.), a data file (D.) and, unless TCPIP, a
// command file (C.) in the spool directory SPOOL/<site>/, stored under the
// munged names of spool_name.h. The open functions give the caller the
// handle of the job's data file; the caller writes it with uucp_job_write
// and finishes it with uucp_close_job.
//
// Contract:
// - Nothing of a job is visible before it is published: every file is
//   written under a dot-name (platform::OutputFile) and stays under it until
//   the job is published; then the files are renamed in the job's order, the
//   data file first, then the execute file, the command file last (it is what
//   makes the transport send the job). uucp_close_job finishes the files
//   (written and closed); without deferral it publishes the job at once. A
//   news job's close finishes only its data file, which the compressor may
//   replace under its temporary name (uucp_news_data_path) before
//   uucp_publish_news_job publishes the job.
// - With defer_publication (a writer of many jobs from one input), closed
//   jobs wait; uucp_publish_waiting publishes them after one flush of the
//   spool (syncfs), so that a crash never leaves a job whose files did not
//   reach the disk, and never a published part of a job without its command
//   file except in the renames after that flush. The jobs of those renames
//   are listed first in a journal (".vesk-publish.<pid>" in SPOOL, flushed
//   with them): uucp_withdraw_unfinished_jobs, at start-up, takes back what
//   a killed run published of a job it did not publish whole.
// - A job never replaces a file of the spool: when any of the three names
//   chosen from job_sequence exists, the next number is taken.
// - Every failure to create, write, flush or publish a file gives a status
//   line and counts in the writer's failures, so that the owner of a whole
//   input file can keep that input for a later run. A recipient that is
//   unsafe on the rmail command line is refused with a status line but is
//   not a failure: keeping the input would not make it any safer.
// - The outcome given to uucp_close_job is called exactly once for every
//   closed job: with true once the job is published (the message it carries
//   is sent: count it, log it then, not before), with false when it failed.
//   A writer that ends with jobs it never published drops them without
//   calling their outcome (it is no failure of theirs).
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
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace uucp {

// Outcome - called once a closed job is published (true) or has failed
// (false).
using Outcome = std::function<void(bool sent)>;

// JobWriter - the jobs of one input (a packet, a batch): the jobs open, the
// news job whose data file waits for its batch to be compressed, the jobs
// that wait for a flush to be published, and the failures counted. The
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
  // uucp_close_job - finish the job's files and publish it (with deferral:
  // queue it for uucp_publish_waiting; news: keep it for
  // uucp_publish_news_job); outcome is called when it is published or has
  // failed. False when it failed already (status line, failure counted,
  // outcome called with false).
  bool uucp_close_job(int handle, Outcome outcome = {});
  // uucp_abort_job - drop an open job; nothing of it is published.
  void uucp_abort_job(int handle);
  // uucp_news_data_path - where the data file of the news job closed last
  // is now (its temporary name), for the compressor; "" when none waits.
  std::string uucp_news_data_path() const;
  // uucp_publish_news_job - publish the news job closed last (with deferral:
  // queue it); false on failure (counted). True when none waits.
  bool uucp_publish_news_job();
  // uucp_publish_waiting - write the journal, flush the spool to disk (one
  // syncfs), publish the waiting jobs file by file in job order, remove the
  // journal. A journal or flush that fails publishes none of them (they are
  // dropped and count as failures); a job that cannot be published is
  // removed (its published files first). False on any failure (status
  // lines). True when none waits. Called on its own every 500 jobs.
  bool uucp_publish_waiting();

  // defer_publication - with on, closed jobs wait for uucp_publish_waiting:
  // for a writer of many jobs from one input.
  void defer_publication(bool on);
  // failures - jobs that could not be made or published in full, and the
  // other outputs of the same input noted with note_failure.
  unsigned long failures() const;
  // note_failure - an output of the input that is not a job (a queue file,
  // a saved text, a file-server request file) could not be written: counted
  // in failures, so that the owner keeps the input as for a failed job.
  void note_failure();
  // last_news_data_file - spool name (no directory) of the data file of the
  // news job opened last.
  const std::string& last_news_data_file() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// uucp_withdraw_unfinished_jobs - undo what a killed run published of jobs
// it did not publish whole, from the journals of SPOOL whose process is gone:
// a job whose last file is there is left alone (it was sent); of every other
// job the files that are there are removed, the later ones first. Then the
// journal is removed. The input of such a job is still there, and is gated
// again. Returns the number of jobs withdrawn. Only for a process that holds
// the run lock.
std::size_t uucp_withdraw_unfinished_jobs();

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
