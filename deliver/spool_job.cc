// deliver/spool_job.cc - the complete jobs waiting in a spool site directory.
#include "deliver/spool_job.h"

#include <algorithm>
#include <cerrno>

#include "platform/dir.h"
#include "platform/file.h"

namespace deliver {

namespace {

// A file of exactly 3999 bytes still passes. read_bounded asks for one byte more, and only that
// byte makes a file too large.
constexpr std::size_t kCommandFileMax = 3999;
constexpr std::size_t kExecuteFileMax = 64 * 1024;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// words - the blank-separated words of a line.
std::vector<std::string_view> words(std::string_view line) {
  // The words are views into line, so they are valid only as long as the text behind it. Leading,
  // trailing and repeated blanks give no empty words; a tab counts as part of a word.
  std::vector<std::string_view> out;
  std::size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && line[p] == ' ') ++p;
    const std::size_t b = p;
    while (p < line.size() && line[p] != ' ') ++p;
    if (p > b) out.push_back(line.substr(b, p - b));
  }
  return out;
}

// for_each_text_line - f(line) for every line of text (CR before LF dropped)
// until it returns false; false then.
template <class F>
bool for_each_text_line(std::string_view text, F&& f) {
  // Empty text never calls f and returns true, so callers must check for themselves that the
  // records they need were there.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // When the last line has no LF, nl is the text's size and this steps past it, which ends the
    // loop. A final LF gives no extra empty line.
    pos = nl + 1;
    if (!f(line)) return false;
  }
  return true;
}

// read_bounded - at most max bytes of path; too_large when there are more.
bool read_bounded(const std::string& path, std::size_t max, std::string& out, bool& too_large) {
  too_large = false;
  out.clear();
  const int h = platform::file_open(path, platform::Mode::read_once, platform::Share::none);
  if (h <= 0) return false;
  // One byte beyond max tells a file that just fits from a larger one without asking for its size:
  // with max 3999, got is 3999 for the first and 4000 for the second.
  out.resize(max + 1);
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so reading goes on until end of file or a full
  // buffer.
  while (got < out.size()) {
    const long n = platform::file_read(h, out.data() + got, out.size() - got);
    if (n < 0) {
      // Closing may change errno, and list_complete_jobs puts the errno of the failed read into
      // its problem text.
      const int saved = errno;
      platform::file_close(h);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  platform::file_close(h);
  too_large = got > max;
  out.resize(std::min(got, max));
  return true;
}

// Checks the job name left after "D." or "X." is cut off. Unlike plain_spool_name it allows a
// leading dot, and its limit is 64 characters.
bool plain_job_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (is_control(c) || c == ' ' || c == '/' || c == '\\') return false;
  }
  return true;
}

// Reads the last four characters as hex digits of either case: gatewayM12ab gives 0x12ab, 4779. A
// character that is no hex digit counts as 0, and a name shorter than four gives 0. The number
// only breaks ties in the job order.
unsigned job_number(std::string_view job) {
  if (job.size() < 4) return 0;
  unsigned n = 0;
  for (char c : job.substr(job.size() - 4)) {
    n <<= 4;
    if (c >= '0' && c <= '9') n |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') n |= unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') n |= unsigned(c - 'A' + 10);
  }
  return n;
}

}  // namespace

bool plain_spool_name(std::string_view name) {
  // Refusing a leading dot also rules out "." and "..", so a name appended to the site directory
  // stays inside it.
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (is_control(c) || c == ' ' || c == '/' || c == '\\') return false;
  }
  return true;
}

// Takes the second word of each "S" line as the spool name and the third as the job's name behind
// "D." or "X."; further words are ignored. The job name, grade and number are set only on success,
// but the file names may already be filled when it returns false.
bool parse_command_file(std::string_view text, SpoolJob& job, std::string& reason) {
  std::string data_job, execute_job;
  const bool ok = for_each_text_line(text, [&](std::string_view line) {
    if (line.empty()) return true;
    const std::vector<std::string_view> w = words(line);
    if (w.size() < 3 || w[0] != "S") {
      reason = "unexpected line in the command file";
      return false;
    }
    const std::string_view from = w[1], to = w[2];
    if (!plain_spool_name(from)) {
      reason = "command file names a file outside its directory";
      return false;
    }
    // An empty data_job means no "D." line was seen yet, which holds because a bare "D." is
    // refused by the size test. A second "D." line therefore ends in the error branch, as does a
    // second "X." line.
    if (to.size() > 2 && to.substr(0, 2) == "D." && data_job.empty()) {
      data_job = std::string(to.substr(2));
      job.data_file = std::string(from);
    } else if (to.size() > 2 && to.substr(0, 2) == "X." && execute_job.empty()) {
      execute_job = std::string(to.substr(2));
      job.execute_file = std::string(from);
    } else {
      reason = "unexpected line in the command file";
      return false;
    }
    return true;
  });
  if (!ok) return false;
  if (data_job.empty() || execute_job.empty()) {
    reason = "command file does not name a data file and an execute file";
    return false;
  }
  if (data_job != execute_job || !plain_job_name(data_job)) {
    reason = "command file names files of different jobs";
    return false;
  }
  job.job = data_job;
  // The grade stands just before the four digits: in gatewayM12ab, 12 characters long, index 7 is
  // M. A shorter name leaves 0, which handover_for replaces with a default.
  job.grade = job.job.size() >= 5 ? job.job[job.job.size() - 5] : 0;
  job.number = job_number(job.job);
  return true;
}

std::vector<std::string> split_recipients(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false;
  for (char c : text) {
    // The quotes stay in the word: "a b"@x c gives the two words "a b"@x and c. A quote that is
    // never closed makes the rest of the text one word.
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // built.
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Needs job.job from parse_command_file, because the "I" record is compared with it. Records are
// gathered first and judged after the last line, so their order does not matter; of several "I" or
// "C" records the last counts.
bool parse_execute_file(std::string_view text, SpoolJob& job, std::string& reason) {
  std::string input, command;
  bool have_sender = false;
  const bool ok = for_each_text_line(text, [&](std::string_view line) {
    if (line.empty()) return true;
    if (line[0] == '#') {
      // The first "#-f" line wins, even an empty one, which is why a flag is kept instead of
      // testing the sender.
      if (!have_sender && line.substr(0, 3) == "#-f") {
        std::string_view v = line.substr(3);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        job.sender = std::string(v);
        have_sender = true;
      }
      return true;
    }
    if (line.size() < 2 || line[1] != ' ') {
      reason = "unexpected line in the execute file";
      return false;
    }
    std::string_view value = line.substr(2);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    switch (line[0]) {
      case 'U': case 'R': case 'F':
        return true;
      case 'I':
        input = std::string(value);
        return true;
      case 'C':
        command = std::string(value);
        return true;
      default:
        reason = "unexpected line in the execute file";
        return false;
    }
  });
  if (!ok) return false;
  if (input != "D." + job.job) {
    reason = "execute file does not read the job's data file";
    return false;
  }
  if (command == "rnews") {
    job.news = true;
    job.recipients.clear();
    return true;
  }
  if (command == "rmail" || command.compare(0, 6, "rmail ") == 0) {
    job.news = false;
    // Cutting after the five letters of "rmail" suits both forms: the bare command leaves empty
    // text and so no recipient, while "rmail a b" leaves " a b" and gives a and b.
    job.recipients = split_recipients(std::string_view(command).substr(5));
    if (!job.recipients.empty()) return true;
    reason = "rmail job names no recipient";
    return false;
  }
  reason = command.empty() ? "execute file has no command" : "execute file's command is neither rmail nor rnews";
  return false;
}

void list_complete_jobs(const std::string& dir, const std::string& site, std::vector<SpoolJob>& jobs,
                        std::vector<JobProblem>& problems) {
  // Jobs already in the vector, perhaps from another site, keep their places; only those added
  // from here on are sorted.
  const std::size_t first = jobs.size();
  std::string text;
  for (const platform::DirEntry& e : platform::dir_list(dir, "*.cmd")) {
    const std::string path = dir + e.name;
    SpoolJob job;
    job.dir = dir;
    job.site = site;
    job.command_file = e.name;
    job.mtime = e.mtime;
    std::string reason;
    bool too_large = false;
    if (!read_bounded(path, kCommandFileMax, text, too_large)) {
      problems.push_back({path, "cannot read the command file: " + platform::error_text(errno)});
      continue;
    }
    if (too_large) {
      problems.push_back({path, "command file is too large"});
      continue;
    }
    if (!parse_command_file(text, job, reason)) {
      problems.push_back({path, reason});
      continue;
    }
    // The name passed plain_spool_name in parse_command_file, so this path cannot leave dir. The
    // data file is not opened here.
    if (!read_bounded(dir + job.execute_file, kExecuteFileMax, text, too_large)) {
      problems.push_back({path, "cannot read the execute file " + job.execute_file + ": " +
                                    platform::error_text(errno)});
      continue;
    }
    if (too_large) {
      problems.push_back({path, "execute file is too large"});
      continue;
    }
    if (!parse_execute_file(text, job, reason)) {
      problems.push_back({path, reason});
      continue;
    }
    jobs.push_back(std::move(job));
  }
  std::stable_sort(jobs.begin() + static_cast<std::ptrdiff_t>(first), jobs.end(),
                   [](const SpoolJob& a, const SpoolJob& b) {
                     // Jobs written at the same recorded time are ordered by job number, then by
                     // file name, so the result does not depend on the directory's listing order.
                     if (a.mtime != b.mtime) return a.mtime < b.mtime;
                     if (a.number != b.number) return a.number < b.number;
                     return a.command_file < b.command_file;
                   });
}

}  // namespace deliver
