// intake/intake_job.cc - one incoming message or news batch left in the
// gateway's spool the way the UUCP transport leaves incoming work.
#include "intake/intake_job.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/file.h"
#include "platform/path.h"
#include "uucp/job_writer.h"
#include "uucp/spool_name.h"

namespace intake {

namespace {

// What the scan reads of an rmail command: 2047 characters, 250 recipients.
constexpr std::size_t kCommandMax = 2047;
// A longer recipient list is split by recipient_groups into several jobs, so 251 short recipients
// become one group of 250 and one of 1.
constexpr std::size_t kRecipientsMax = 250;
// A longer envelope sender is dropped rather than shortened; intake_take then writes "uucp" in its
// place.
constexpr std::size_t kSenderMax = 255;
constexpr std::size_t kBlock = 64 * 1024;

// The unsigned parameter matters: bytes from 0x80 up would be negative as a signed char and would
// pass for control characters. As written they are let through.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string errno_text() { return platform::error_text(errno); }

// take_numbers - count numbers of the intake counter, the first in first;
// false with why set when the counter cannot be had.
bool take_numbers(const IntakeRequest& req, std::uint32_t count, std::uint32_t& first, std::string& why) {
  // The steady clock keeps the wait independent of changes to the system time. The deadline is
  // tested after a failed open, so the lock is tried at least once even when wait_ms is 0.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(req.wait_ms);
  int h = 0;
  for (;;) {
    h = platform::file_open(req.counter_path, platform::Mode::create_keep, platform::Share::deny_all, 0664);
    if (h > 0) break;
    // These two codes are taken to mean that another process holds the counter, and they are
    // retried every 20 ms; other errors end the wait at once.
    if (errno != EWOULDBLOCK && errno != EAGAIN) {
      why = "cannot open " + req.counter_path + ": " + errno_text();
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      why = "the lock on " + req.counter_path + " was held for more than " + std::to_string(req.wait_ms / 1000) +
            " seconds";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  unsigned char b[4] = {0, 0, 0, 0};
  const long n = platform::file_read(h, b, sizeof b);
  // The counter is four bytes, lowest first: 34 12 00 00 reads as 0x1234. A file just created has
  // no bytes yet and starts the count at 0.
  first = n == 4 ? std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                       std::uint32_t(b[3]) << 24
                 : 0;
  // The stored value is the next free number, so the caller owns first to first + count - 1.
  // Unsigned arithmetic wraps to 0 after 0xffffffff.
  const std::uint32_t next = first + count;
  const unsigned char out[4] = {static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8),
                                static_cast<unsigned char>(next >> 16), static_cast<unsigned char>(next >> 24)};
  // The read moved the file position, so it goes back to the start to overwrite the old value
  // rather than append to it.
  const bool ok = platform::file_seek(h, 0, SEEK_SET) == 0 && platform::file_write(h, out, sizeof out);
  if (!ok) why = "cannot write " + req.counter_path + ": " + errno_text();
  // A failed close also means the new count may not be stored, so the numbers are not handed out.
  // An earlier write error keeps its own message.
  if (platform::file_close(h) != 0 && ok) {
    why = "cannot write " + req.counter_path + ": " + errno_text();
    return false;
  }
  return ok;
}

// One job: its name without the "D." or "X." prefix, its two files, and flags recording which of
// them unpublish has to remove.
struct JobFiles {
  std::string job;
  platform::OutputFile data, execute;
  bool data_published = false, execute_published = false;
};

// unpublish - take back what was published, execute files first, so that no
// execute file is ever left without its data file.
void unpublish(std::vector<std::unique_ptr<JobFiles>>& jobs) {
  for (auto& j : jobs)
    if (j->execute_published) platform::file_remove(j->execute.path());
  for (auto& j : jobs)
    if (j->data_published) platform::file_remove(j->data.path());
}

// copy_file - the bytes of from appended to out.
bool copy_file(const std::string& from, platform::OutputFile& out) {
  const int h = platform::file_open(from, platform::Mode::read, platform::Share::none);
  if (h <= 0) return false;
  std::string buf(kBlock, '\0');
  bool ok = true;
  for (;;) {
    const long n = platform::file_read(h, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0 || !out.write(buf.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  // The caller builds its message from errno, which the close could overwrite.
  const int saved = errno;
  platform::file_close(h);
  errno = saved;
  return ok;
}

// For failures of the counter, the spool or the reading of input, where the same request may
// succeed later; refused is for requests that are themselves unacceptable.
IntakeResult temporary(std::string message) {
  IntakeResult r;
  r.status = IntakeStatus::temporary;
  r.message = std::move(message);
  return r;
}

IntakeResult refused(std::string message) {
  IntakeResult r;
  r.status = IntakeStatus::refused;
  r.message = std::move(message);
  return r;
}

}  // namespace

// Returns a phrase that intake_take completes with " cannot be taken", or an empty string when the
// recipient can stand as one word of the rmail command.
std::string recipient_problem(std::string_view recipient) {
  if (recipient.empty()) return "an empty recipient";
  bool quoted = false;
  for (char ch : recipient) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (is_control(c)) return "a recipient with a control character";
    // Each quote toggles the state, with no backslash escapes: "a b"@x passes with its quotes,
    // while a b@x without them does not.
    if (c == '"') quoted = !quoted;
    if ((c == ' ' || c == ',') && !quoted) return "a recipient with a blank or comma outside quotes";
  }
  if (quoted) return "a recipient with an unclosed quote";
  // The 6 is "rmail" and one space, so 2041 characters still fit. recipient_groups relies on this
  // check, since it puts even an oversized recipient into a group.
  if (recipient.size() + 6 > kCommandMax) return "a recipient longer than an rmail command line";
  return "";
}

// Fills groups greedily, keeping order and duplicates. An empty list gives no groups at all, which
// intake_take rules out beforehand because it needs a first job.
std::vector<std::vector<std::string>> recipient_groups(const std::vector<std::string>& recipients) {
  std::vector<std::vector<std::string>> groups;
  std::size_t length = 0;
  for (const std::string& r : recipients) {
    // The 1 is the space before each recipient. Two of 1020 characters give 5 + 1021 + 1021 = 2047
    // and share a group; a third opens a new one.
    if (groups.empty() || groups.back().size() >= kRecipientsMax || length + 1 + r.size() > kCommandMax) {
      groups.emplace_back();
      length = 5;  // "rmail"
    }
    groups.back().push_back(r);
    length += 1 + r.size();
  }
  return groups;
}

// Takes the first word after "From ", so "From joe@a Mon" gives "joe@a". An empty result means no
// usable sender; the word must pass uucp_address_safe because it goes into the "U" line.
std::string sender_of_from_line(std::string_view line) {
  if (line.substr(0, 5) != "From ") return "";
  std::string_view rest = line.substr(5);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n"));
  if (word.empty() || word.size() > kSenderMax || !uucp::uucp_address_safe(word)) return "";
  return std::string(word);
}

// For job feedR002a the text names D.feedR002a in both the "F" and "I" lines, then gives the
// command. Recipients are joined by single spaces without quoting, so they must have passed
// recipient_problem; news ignores them.
std::string execute_text(const IntakeRequest& request, std::string_view job,
                         const std::vector<std::string>& recipients) {
  std::string x = "U " + request.user + " " + request.node + "\n";
  x.append("F D.").append(job).append("\nI D.").append(job).append("\n");
  if (request.kind == IntakeKind::news) return x + "C rnews\n";
  x += "C rmail";
  for (const std::string& r : recipients) x.append(" ").append(r);
  return x + "\n";
}

IntakeResult intake_take(const IntakeRequest& request, const InputReader& read) {
  const bool mail = request.kind == IntakeKind::mail;
  // News keeps this single empty group and so becomes exactly one job.
  std::vector<std::vector<std::string>> groups(1);
  if (mail) {
    if (request.recipients.empty()) return refused("no recipient given");
    // All recipients are checked before a number is used or a file created, so one bad recipient
    // refuses the whole request.
    for (const std::string& r : request.recipients) {
      const std::string problem = recipient_problem(r);
      if (!problem.empty()) return refused(problem + " cannot be taken");
    }
    groups = recipient_groups(request.recipients);
  }

  IntakeResult result;
  std::uint32_t number = 0;
  if (!take_numbers(request, static_cast<std::uint32_t>(groups.size()), number, result.message))
    return temporary(result.message);

  if (!platform::is_directory(request.spool_dir) && !platform::make_path_dirs(request.spool_dir))
    return temporary("cannot create " + request.spool_dir + ": " + errno_text());

  // Names of every job, and the data file of the first.
  const std::string site7 = request.myfeed.substr(0, 7);
  std::vector<std::unique_ptr<JobFiles>> jobs;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto j = std::make_unique<JobFiles>();
    char digits[8];
    // The mask keeps the number at four hex digits, so names repeat after 65536 numbers: 0xffff is
    // followed by 0000. Letter, digits and NUL take 6 of the 8 bytes.
    std::snprintf(digits, sizeof digits, "%c%04x", mail ? 'R' : 'B', static_cast<unsigned>((number + i) & 0xffffu));
    // With myfeed "feed" and number 0x1234, two mail groups become feedR1234 and feedR1235.
    j->job = site7 + digits;
    jobs.push_back(std::move(j));
  }
  auto data_path = [&](const JobFiles& j) {
    return request.spool_dir + uucp::spool_name("D." + j.job, request.mysite, request.myfeed);
  };
  auto execute_path = [&](const JobFiles& j) {
    return request.spool_dir + uucp::spool_name("X." + j.job, request.mysite, request.myfeed);
  };

  JobFiles& first = *jobs.front();
  if (!first.data.open_exact(data_path(first)))
    return temporary("cannot create " + data_path(first) + ": " + errno_text());

  // The input, streamed into the first data file; its first line is kept
  // for the sender. (The buffer is not cleared: only what is read is used,
  // and a small message touches one page of it.)
  const std::unique_ptr<char[]> buf(new char[kBlock]);
  std::string first_line;
  bool first_line_done = false;
  std::uint64_t total = 0;
  for (;;) {
    // The reader returns a byte count, 0 at the end of input, or a negative value with errno set.
    const long n = read(buf.get(), kBlock);
    if (n == 0) break;
    if (n < 0) return temporary("cannot read the input: " + errno_text());
    total += static_cast<std::uint64_t>(n);
    // Tested before the write, so the block that crosses the limit is never stored; input of
    // exactly the limit is accepted.
    if (total > request.limit) {
      first.data.abort();
      // The rest of the input is read and dropped, so a process feeding a pipe can finish writing
      // before the refusal is returned.
      while (read(buf.get(), kBlock) > 0) {
      }
      return refused("input larger than " + std::to_string(request.limit) + " bytes (INTAKE-LIMIT)");
    }
    if (!first_line_done) {
      const std::string_view chunk(buf.get(), static_cast<std::size_t>(n));
      const std::size_t nl = chunk.find('\n');
      // The first line may span several reads. Without a newline nl is npos, the largest value, so
      // the minimum is the room left up to 1023 characters, and substr stops at the end of the
      // chunk.
      first_line.append(chunk.substr(0, std::min(nl, std::size_t(1023) - first_line.size())));
      first_line_done = nl != std::string_view::npos || first_line.size() >= 1023;
    }
    if (!first.data.write(buf.get(), static_cast<std::size_t>(n)))
      return temporary("cannot write " + data_path(first) + ": " + errno_text());
  }
  result.bytes = total;

  // A copy, because the request is const and an empty user has to be filled in for the execute
  // files.
  IntakeRequest shown = request;
  if (shown.user.empty()) {
    shown.user = mail ? sender_of_from_line(first_line) : "news";
    if (shown.user.empty()) shown.user = "uucp";
  }

  for (std::size_t i = 0; i < jobs.size(); ++i) {
    JobFiles& j = *jobs[i];
    if (i > 0) {
      // Each execute file names its own data file, so every further job gets a full copy. The
      // first is read under its temporary name, as it is not published yet.
      const bool ok = j.data.open_exact(data_path(j)) && copy_file(first.data.temp_path(), j.data);
      if (!ok) return temporary("cannot write " + data_path(j) + ": " + errno_text());
    }
    const bool ok = j.execute.open_exact(execute_path(j)) && j.execute.write(execute_text(shown, j.job, groups[i]));
    if (!ok) return temporary("cannot write " + execute_path(j) + ": " + errno_text());
  }

  // Every file is flushed to disk before the first name is published; their
  // writeback is started together, so that the flushes cost one journal
  // commit rather than one per file.
  for (auto& j : jobs) {
    j->data.start_writeback();
    j->execute.start_writeback();
  }
  for (auto& j : jobs) {
    // Nothing is published at this point, so a failure here needs no unpublish.
    if (!j->data.finish(true)) return temporary("cannot write " + data_path(*j) + ": " + errno_text());
    if (!j->execute.finish(true)) return temporary("cannot write " + execute_path(*j) + ": " + errno_text());
  }

  // Data files first, then the execute files that make the jobs visible.
  for (auto& j : jobs) {
    if (!j->data.publish()) {
      // The message is built before unpublish, whose file removals may change errno.
      const std::string why = "cannot publish " + j->data.path() + ": " + errno_text();
      unpublish(jobs);
      return temporary(why);
    }
    j->data_published = true;
  }
  for (auto& j : jobs) {
    if (!j->execute.publish()) {
      const std::string why = "cannot publish " + j->execute.path() + ": " + errno_text();
      unpublish(jobs);
      return temporary(why);
    }
    j->execute_published = true;
  }
  // The new names are directory entries, which flushing the files does not cover. Success is
  // reported only once the directory is flushed too; otherwise the names are withdrawn.
  if (!platform::sync_dir(request.spool_dir)) {
    const std::string why = "cannot flush " + request.spool_dir + ": " + errno_text();
    unpublish(jobs);
    return temporary(why);
  }
  result.status = IntakeStatus::taken;
  for (auto& j : jobs) result.execute_files.push_back(j->execute.path());
  return result;
}

}  // namespace intake
