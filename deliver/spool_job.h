// deliver/spool_job.h - the complete jobs waiting in a spool site directory.
//
// The gateway leaves each job for its neighbour as a data file (D.), an
// execute file (X.) and, last, a command file (C.) that names the other two
// by their spool names. The command file is the job's commit record: a job
// is complete when its command file is there, and only complete jobs are
// listed. Jobs without one (still being written, fast-return jobs for the
// gateway's own scan, work the transport left for the gateway) are never
// looked at.
//
// Security: the spool is shared with the UUCP transport, so every file is
// read as hostile input. Command files are read to 3999 bytes and must hold
// exactly the two "S" lines of a job; spool names must be plain names in the
// same directory (no separator, no leading dot, no blank or control
// character). Execute files are read to 64 KiB; only "#" comments and the
// U, R, F, I and C records are accepted, the "I" record must name the data
// file of the command file, and the command must be rmail or rnews. A job
// that breaks a rule is listed as a problem with the reason and left alone.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace deliver {

struct SpoolJob {
  std::string dir;           // site directory, with its separator
  std::string site;          // name of the site directory (the neighbour)
  std::string job;           // job name: site, grade, number (gatewayM12ab)
  char grade = 0;            // the grade letter of the job name
  std::string command_file;  // spool names inside dir
  std::string execute_file;
  std::string data_file;
  bool news = false;         // an rnews job; otherwise rmail
  std::string sender;        // the "#-f" address, "" when there is none
  std::vector<std::string> recipients;  // rmail arguments, in order
  std::time_t mtime = 0;     // of the command file
  unsigned number = 0;       // the job number (last four hex digits)
};

// JobProblem - a complete job that cannot be delivered as it stands.
struct JobProblem {
  std::string command_file;  // path of its command file
  std::string reason;
};

// parse_command_file - the spool names and the job name from a command
// file's text; false with reason set when it is not the command file of
// one job.
bool parse_command_file(std::string_view text, SpoolJob& job, std::string& reason);

// parse_execute_file - sender, command and recipients from an execute file's
// text, checked against the job parse_command_file filled; false with reason.
bool parse_execute_file(std::string_view text, SpoolJob& job, std::string& reason);

// split_recipients - the words of an rmail argument text; blanks inside
// double quotes do not separate.
std::vector<std::string> split_recipients(std::string_view text);

// plain_spool_name - name may stand for a file of the same directory.
bool plain_spool_name(std::string_view name);

// list_complete_jobs - the complete jobs of dir (with its separator), the
// spool directory of site, in job order: by the time their command file was
// written, then by job number, then by name. Jobs that cannot be read or
// fail a check are added to problems.
void list_complete_jobs(const std::string& dir, const std::string& site, std::vector<SpoolJob>& jobs,
                        std::vector<JobProblem>& problems);

}  // namespace deliver
