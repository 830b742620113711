// uucp/job_writer.cc - UUCP jobs for the neighbouring site: rmail and rnews.
#include "uucp/job_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "base/run_state.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "ftn/fast_return.h"
#include "ftn/mapping.h"
#include "ftn/rfc_address.h"
#include "ftn/rfc_date.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "uucp/spool_name.h"

namespace uucp {

namespace {

// A job file written under a temporary name until it is published.
struct JobFile {
  int handle = 0;    // output handle, 0 when the job has no such file
  std::string path;  // the name it gets when published
};

struct Job {
  bool news = false;
  bool failed = false;  // counted in the writer's failures already
  std::string dir;      // spool directory, with its separator
  std::uint32_t number = 0;  // the job's entry in SpoolNames::chosen
  JobFile data, execute, command;
};

// The names a spool directory held when first used (lower case), and the
// jobs chosen there since: their names follow from the kind and the 16-bit
// number, so one bit per number stands for a job's three names.
struct SpoolNames {
  static constexpr std::uint32_t kNumbers = 0x10000;
  std::unordered_set<std::string> listed;
  std::vector<bool> chosen = std::vector<bool>(2 * kNumbers);  // mail numbers, then news
  static std::uint32_t entry(bool news, std::uint32_t seq) { return (news ? kNumbers : 0) + (seq & 0xFFFFu); }
};

// Configuration values read on every job, looked up once per store.
struct Cache {
  unsigned long generation = ~0ul;
  std::string spool;                // SPOOL with a trailing separator
  bool dead_zelbo = false;
  std::set<std::string> made_dirs;  // spool directories already created
  std::map<std::string, SpoolNames> taken;  // per spool directory
};

Cache& cache() {
  static Cache c;
  if (c.generation != config::store_generation()) {
    c.spool = platform::dir_with_sep(platform::to_native(config::cfg_value("SPOOL")));
    c.dead_zelbo = config::cfg_defined("DEAD_ZELBO");
    c.made_dirs.clear();
    c.taken.clear();
    c.generation = config::store_generation();
  }
  return c;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Text for one field of a job file line: control characters become blanks,
// so no field can start a line of its own.
std::string line_text(std::string text) {
  for (char& c : text)
    if (is_control(static_cast<unsigned char>(c))) c = ' ';
  return text;
}

// An address as it may be shown in a status line.
std::string shown(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (is_control(static_cast<unsigned char>(c))) c = '?';
  return out;
}

void drop_file(JobFile& file) {
  if (file.handle > 0) platform::output_abort(file.handle);
  file.handle = 0;
}

void drop_unpublished(Job& job) {
  drop_file(job.data);
  drop_file(job.execute);
  drop_file(job.command);
}

// A closed job: its files written, flushed to the system and closed, still
// under their temporary names until publish_job renames them. A writer holds
// up to kWaitingMax of them, so a job is kept as its names alone.
struct FinishedJob {
  // Per file, in the order they are published (data, execute, command): the
  // temporary name, NUL, the name, NUL.
  std::string names;
  Outcome outcome;
  bool news = false;

  bool empty() const { return names.empty(); }
  // add - a finished file taken over by its names.
  void add(platform::OutputFile& file) {
    const std::string path = file.path();
    names.append(file.release()).append(1, '\0').append(path).append(1, '\0');
  }
  // for_each - f(temporary name, name) for every file, in order.
  template <class F>
  void for_each(F&& f) const {
    std::size_t pos = 0;
    while (pos < names.size()) {
      const std::size_t a = names.find('\0', pos), b = names.find('\0', a + 1);
      f(std::string(names, pos, a - pos), std::string(names, a + 1, b - a - 1));
      pos = b + 1;
    }
  }
  // first_temp - the temporary name of the data file.
  std::string first_temp() const { return names.substr(0, names.find('\0')); }
};

// finish - one open job file finished (flushed, closed) and added to job;
// false with a status line when it could not be.
bool finish(JobFile& file, FinishedJob& job) {
  if (file.handle <= 0) return false;
  const int handle = file.handle;
  file.handle = 0;
  std::unique_ptr<platform::OutputFile> out = platform::output_finish(handle, false);
  if (!out) {
    console::status_print("*Could not write %s: %s*", file.path.c_str(), platform::error_text(errno).c_str());
    return false;
  }
  job.add(*out);
  return true;
}

// drop_finished - the temporary files of a finished job removed.
void drop_finished(const FinishedJob& job) {
  job.for_each([](const std::string& temp, const std::string&) { platform::file_remove(temp); });
}

// report_outcome - the outcome of a job, once.
void report_outcome(Outcome& outcome, bool sent) {
  if (!outcome) return;
  Outcome call = std::move(outcome);
  outcome = nullptr;
  call(sent);
}

// Jobs waiting at most before they are published on their own: each holds
// its names and its log lines until then, so this bounds the writer's memory.
constexpr std::size_t kWaitingMax = 500;

// The journal of a publication: every rename it is about to make, as pairs
// of lines (temporary name, name), in the order they are made.
constexpr const char* kJournalPrefix = ".vesk-publish.";

std::string journal_path(const std::string& spool) {
  return spool + kJournalPrefix + std::to_string(platform::process_id());
}

// The taken names of a spool directory: one listing per configuration
// store, then the jobs this writer chose. A file that another process
// creates later under a chosen name is never replaced either: publishing
// does not replace, it fails (and the job counts as failed).
SpoolNames& taken_names(Cache& c, const std::string& dir) {
  auto it = c.taken.find(dir);
  if (it != c.taken.end()) return it->second;
  SpoolNames& names = c.taken[dir];
  for (const platform::DirEntry& e : platform::dir_list(dir, "*", true))
    names.listed.insert(base::to_lower(e.name));
  return names;
}

// Names of one job in its spool directory.
struct JobNames {
  std::string job;                  // site, grade, number: gatewayM12ab
  std::string execute, command, data;  // spool names with their suffixes
};

// Create one job file under its temporary name with its contents.
bool create_file(JobFile& file, const std::string& path, std::string_view contents) {
  // The names are known to be free in every case (taken_names), so they are
  // used as given: a spool that fills up costs no memory per file.
  file.path = path;
  file.handle = platform::output_open_exact(path);
  if (file.handle <= 0 && errno == ENOENT && platform::make_path_dirs(path))  // directory removed meanwhile
    file.handle = platform::output_open_exact(path);
  if (file.handle <= 0) {
    file.handle = 0;
    console::status_print("*Could not create %s*", path.c_str());
    return false;
  }
  if (!contents.empty() && !platform::output_write(file.handle, contents)) {
    console::status_print("*Could not write %s: %s*", path.c_str(), platform::error_text(errno).c_str());
    return false;
  }
  return true;
}

// is_cc_file_delim - what separates the addresses of a cc file: blanks, line
// ends and commas.
constexpr bool is_cc_file_delim(char c) { return c == ' ' || c == '\r' || c == '\n' || c == ','; }

// The recipients of the rmail command line from a cc list, each after one
// blank; unsafe entries are left out with a status line.
// append_safe - a blank and token appended to out when token is safe on
// the rmail command line; otherwise left out with a status line.
bool append_safe(std::string& out, std::string_view token) {
  if (!uucp_address_safe(token)) {
    console::status_print("*CC recipient %s left out: unsafe on the rmail command line*", shown(token).c_str());
    return false;
  }
  out += ' ';
  out.append(token);
  return true;
}

std::string cc_recipients(std::string_view list) {
  const auto& s = config::settings;
  std::string out;
  auto add = [&out](std::string_view token) { return append_safe(out, token); };

  if (list[0] != '\x01') {
    bool all_safe = true;
    base::for_each_word(list, [&](std::string_view word) { all_safe = all_safe && uucp_address_safe(word); });
    if (all_safe) return " " + std::string(list);
    base::for_each_word(list, add);
    return out;
  }

  const std::string file(list.substr(1));
  std::string text;
  if (!platform::read_whole_file(file, text, true, platform::Share::deny_write)) {
    console::status_print("COULD NOT OPEN CCFILE ENTRY FROM MAILING LIST PROGRAM");
    console::status_print("FILE NAME WAS %s", file.c_str());
    return " " + s.domain + "!" + s.mysite + "!root";
  }
  const int previous = console::status_screen.current_window;
  console::select_window(console::message_window);
  base::Splitter<is_cc_file_delim> entries{text};
  for (std::string_view token = entries.token(); !token.empty(); token = entries.token())
    if (add(token)) console::window_print("\n cc: %.*s", static_cast<int>(token.size()), token.data());
  console::select_window(previous);
  return out;
}

}  // namespace

// The state of one writer.
struct JobWriter::State {
  std::map<int, Job> open;  // jobs whose data file is open, by data-file handle
  // The news job whose data file is finished and which waits for
  // uucp_publish_news_job (after the compressor).
  FinishedJob pending_news;
  std::vector<FinishedJob> waiting;
  unsigned long failures = 0;
  bool defer = false;
  std::string last_news_data_file;

  void count_failure(Job& job) {
    if (job.failed) return;
    job.failed = true;
    ++failures;
  }
  // fail - a closed job that cannot go out: its files dropped, counted.
  void fail(FinishedJob& job) {
    drop_finished(job);
    job.names.clear();
    ++failures;
    report_outcome(job.outcome, false);
  }
  bool finish_job(Job& job, Outcome& outcome, FinishedJob& out);
  bool publish_job(FinishedJob& job);
  bool send(FinishedJob job);
  bool publish_waiting();
  template <class MakeTexts>
  int open_job(bool news, const std::string& site_dir, bool fast, bool without_command, MakeTexts make_texts);
};

// Finish the files of a closed job: the data file, the execute file and the
// command file. False (files dropped, failure counted, outcome told) when
// one of them could not be.
bool JobWriter::State::finish_job(Job& job, Outcome& outcome, FinishedJob& out) {
  out = FinishedJob();
  out.news = job.news;
  bool ok = !job.failed && finish(job.data, out) && finish(job.execute, out);
  if (ok && job.command.handle > 0) ok = finish(job.command, out);
  if (ok) {
    out.outcome = std::move(outcome);
    return true;
  }
  drop_unpublished(job);
  drop_finished(out);
  out = FinishedJob();
  count_failure(job);
  report_outcome(outcome, false);
  return false;
}

// Rename the files of a finished job onto their names in job order. When one
// cannot be, those already published are removed again, the later ones
// first, so that no part of the job stays visible without the rest.
bool JobWriter::State::publish_job(FinishedJob& job) {
  std::vector<std::string> published;
  bool ok = true;
  job.for_each([&](const std::string& temp, const std::string& name) {
    if (!ok) {
      platform::file_remove(temp);
      return;
    }
    if (platform::publish_exact(temp, name) == 0) {
      published.push_back(name);
      return;
    }
    console::status_print("*Could not publish %s: %s*", name.c_str(), platform::error_text(errno).c_str());
    platform::file_remove(temp);
    for (auto it = published.rbegin(); it != published.rend(); ++it) platform::file_remove(*it);
    ok = false;
  });
  job.names.clear();
  if (!ok) {
    ++failures;
    report_outcome(job.outcome, false);
    return false;
  }
  report_outcome(job.outcome, true);
  return true;
}

// A finished job goes out: at once, or (deferred) after the next flush.
bool JobWriter::State::send(FinishedJob job) {
  if (!defer) return publish_job(job);
  waiting.push_back(std::move(job));
  if (waiting.size() >= kWaitingMax) return publish_waiting();
  return true;
}

// The common part of the open functions: pick a free job number in
// spool/site_dir/, create the X., C. (unless without_command) and D. files
// with their contents and register the job. The contents are built by
// make_texts once the job name is known. Returns the data file's handle or 0.
template <class MakeTexts>
int JobWriter::State::open_job(bool news, const std::string& site_dir, bool fast, bool without_command,
                               MakeTexts make_texts) {
  Cache& c = cache();
  const auto& s = config::settings;
  const std::string dir = c.spool + site_dir + "/";
  if (!c.made_dirs.count(dir) && platform::make_path_dirs(dir)) c.made_dirs.insert(dir);

  const std::string site7 = (s.backwardsfeed ? s.myfeed : s.mysite).substr(0, 7);
  const char* suffix_x = fast ? "" : news ? "QT" : "qt";
  const char* suffix_c = fast ? "" : news ? "MD" : "md";
  const char* suffix_d = fast ? "" : news ? "AT" : "at";
  const std::string_view feed = news ? std::string_view(s.myfeed) : std::string_view(site_dir);

  // A job never replaces a file of the spool: a taken name, in any case,
  // makes the next number be taken.
  SpoolNames& taken = taken_names(c, dir);
  JobNames names;
  std::string lower_x, lower_c, lower_d;
  bool found = false;
  std::uint32_t entry = 0;
  for (unsigned tries = 0; tries < 65536; ++tries) {
    const std::uint32_t seq = base::run.job_sequence++;
    entry = SpoolNames::entry(news, seq);
    if (taken.chosen[entry]) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%c%04x", news ? 'N' : 'M', static_cast<unsigned>(seq & 0xFFFFu));
    names.job = site7 + number;
    names.execute = spool_name("X." + names.job, s.mysite, feed) + suffix_x;
    names.command = spool_name("C." + names.job, s.mysite, feed) + suffix_c;
    names.data = spool_name("D." + names.job, s.mysite, feed) + suffix_d;
    base::assign_lower(lower_x, names.execute);
    base::assign_lower(lower_c, names.command);
    base::assign_lower(lower_d, names.data);
    if (!taken.listed.count(lower_x) && !taken.listed.count(lower_c) && !taken.listed.count(lower_d)) {
      taken.chosen[entry] = true;
      found = true;
      break;
    }
  }
  if (!found) {
    console::status_print("*No free UUCP job name left in %s*", dir.c_str());
    ++failures;
    return 0;
  }

  std::string execute_text, command_text;
  make_texts(names, execute_text);
  if (!without_command) {
    command_text.reserve(4 * names.data.size() + 2 * names.job.size() + 48);
    command_text.append("S ").append(names.data).append(" D.").append(names.job).append(" uucp - ");
    command_text.append(names.data).append(" 0666\nS ").append(names.execute).append(" X.");
    command_text.append(names.job).append(" uucp - ").append(names.execute).append(" 0666\n");
  }

  Job job;
  job.news = news;
  job.dir = dir;
  job.number = entry;
  bool ok = create_file(job.execute, dir + names.execute, execute_text);
  if (ok && !without_command) ok = create_file(job.command, dir + names.command, command_text);
  if (ok) ok = create_file(job.data, dir + names.data, {});
  if (!ok) {
    drop_unpublished(job);
    ++failures;
    return 0;
  }
  // A news batch takes every article of a packet, one write each.
  if (news) platform::output_set_buffered(job.data.handle);
  if (news) last_news_data_file = names.data;
  const int handle = job.data.handle;
  open[handle] = std::move(job);
  return handle;
}

JobWriter::JobWriter() : state_(std::make_unique<State>()) {}

JobWriter::~JobWriter() {
  // What was never published is dropped.
  State& st = *state_;
  for (auto& [handle, job] : st.open) drop_unpublished(job);
  drop_finished(st.pending_news);
  for (const FinishedJob& job : st.waiting) drop_finished(job);
}

void JobWriter::defer_publication(bool on) { state_->defer = on; }
unsigned long JobWriter::failures() const { return state_->failures; }
void JobWriter::note_failure() { ++state_->failures; }
const std::string& JobWriter::last_news_data_file() const { return state_->last_news_data_file; }

void job_names_reset() { cache().generation = ~0ul; }

bool uucp_address_safe(std::string_view address) {
  if (!address.empty() && address.front() == '-') return false;
  for (char ch : address) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (is_control(c)) return false;
    switch (c) {
      case ';': case '&': case '|': case '`': case '$': case '<': case '>': case '\\':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string uucp_spool_dir() { return cache().spool; }

int JobWriter::uucp_open_mail_job(std::string_view recipient, std::string_view sender, std::string_view cc_list) {
  const auto& s = config::settings;

  // The recipients come first: an unsafe one is refused before anything is made.
  std::string recipients;
  if (cc_list.empty()) {
    const std::string bare = ftn::rfc_address_extract(recipient);
    if (!uucp_address_safe(bare)) {
      console::status_print("*Recipient %s refused: unsafe on the rmail command line*", shown(bare).c_str());
      return 0;
    }
    recipients = " " + bare;
  } else {
    recipients = cc_recipients(cc_list);
    if (recipients.empty()) {
      console::status_print("*No recipient left for the rmail job*");
      return 0;
    }
  }

  // The U line names the requestor to the remote uuxqt, which may hand it
  // to a mailer: an unsafe sender is not put there.
  std::string user = "uucp";
  if (!s.xqt_from_uucp) {
    user = ftn::rfc_to_bang(sender);
    if (!uucp_address_safe(user)) {
      console::status_print("*Sender %s is unsafe on the U line; uucp named instead*", shown(user).c_str());
      user = "uucp";
    }
  }
  const std::string bare_sender = line_text(ftn::rfc_address_extract(sender));

  const bool fast = ftn::is_fast_return(recipient) != 0;
  const std::string site_dir = s.routespool ? ftn::route_spool(recipient) : s.myfeed;
  const bool dead_zelbo = cache().dead_zelbo;
  return state_->open_job(false, site_dir, fast, fast || s.tcpip, [&](const JobNames& names, std::string& x) {
    x.reserve(bare_sender.size() + user.size() + recipients.size() + 2 * names.job.size() + 80);
    x.append("#-f ").append(bare_sender).append("\n");
    if (!dead_zelbo) x.append("# Zelbo is alive!\n");
    x.append("U ").append(user).append(" ").append(s.mysite).append("\nF D.").append(names.job);
    x.append("\nI D.").append(names.job).append("\nC rmail").append(recipients).append("\n");
  });
}

int JobWriter::uucp_open_bounce_job(std::string_view recipient) {
  return uucp_open_mail_job(recipient, "mailer-daemon");
}

int JobWriter::uucp_open_list_job(std::string_view list_name, std::string_view recipients, bool fast) {
  const auto& s = config::settings;
  std::string list;
  base::for_each_word(recipients, [&list](std::string_view word) { append_safe(list, word); });
  if (list.empty()) {
    console::status_print("*No recipient left for the rmail job*");
    return 0;
  }
  std::string user = "uucp";
  if (!s.xqt_from_uucp) {
    user = ftn::rfc_to_bang(list_name);
    if (!uucp_address_safe(user) || user.find(' ') != std::string::npos) {
      console::status_print("*Sender %s is unsafe on the U line; uucp named instead*", shown(user).c_str());
      user = "uucp";
    }
  }
  const std::string name = line_text(std::string(list_name));
  return state_->open_job(false, s.myfeed, fast, fast || s.tcpip, [&](const JobNames& names, std::string& x) {
    x.reserve(name.size() + user.size() + list.size() + 2 * names.job.size() + 80);
    x.append("#-f ").append(name).append("\n# This space for rent.\n");
    x.append("U ").append(user).append(" ").append(s.mysite).append("\nF D.").append(names.job);
    x.append("\nI D.").append(names.job).append("\nC rmail").append(list).append("\n");
  });
}

int JobWriter::uucp_open_news_job() {
  const auto& s = config::settings;
  const bool dead_zelbo = cache().dead_zelbo;
  return state_->open_job(true, s.myfeed, false, s.tcpip, [&](const JobNames& names, std::string& x) {
    if (!dead_zelbo) x.append("# Zelbo is Alive!\n");
    x.append("U news ").append(s.mysite).append("\nF D.").append(names.job);
    x.append("\nI D.").append(names.job).append("\nC rnews\n");
  });
}

bool JobWriter::uucp_job_write(int handle, std::string_view data) {
  auto it = state_->open.find(handle);
  if (it == state_->open.end()) return false;
  Job& job = it->second;
  if (job.failed) return false;
  if (platform::output_write(handle, data)) return true;
  console::status_print("*Could not write %s: %s*", job.data.path.c_str(), platform::error_text(errno).c_str());
  state_->count_failure(job);
  return false;
}

long long JobWriter::uucp_job_size(int handle) const {
  if (!state_->open.count(handle)) return -1;
  return platform::output_size(handle);
}

bool JobWriter::uucp_close_job(int handle, Outcome outcome) {
  auto it = state_->open.find(handle);
  if (it == state_->open.end()) {
    report_outcome(outcome, false);
    return false;
  }
  Job job = std::move(it->second);
  state_->open.erase(it);

  FinishedJob finished;
  if (!state_->finish_job(job, outcome, finished)) return false;
  if (!finished.news) return state_->send(std::move(finished));
  // The batch is compressed before its job goes out; a job still waiting
  // from an earlier batch goes out as it is (a failure there is its own).
  uucp_publish_news_job();
  state_->pending_news = std::move(finished);
  return true;
}

void JobWriter::uucp_abort_job(int handle) {
  auto it = state_->open.find(handle);
  if (it == state_->open.end()) return;
  Job& job = it->second;
  // Nothing of the job was published: its names are free again.
  Cache& c = cache();
  auto taken = c.taken.find(job.dir);
  if (taken != c.taken.end()) taken->second.chosen[job.number] = false;
  drop_unpublished(job);
  state_->open.erase(it);
}

std::string JobWriter::uucp_news_data_path() const {
  const FinishedJob& pending = state_->pending_news;
  return pending.empty() ? std::string() : pending.first_temp();
}

bool JobWriter::uucp_publish_news_job() {
  FinishedJob& pending = state_->pending_news;
  if (pending.empty()) return true;
  FinishedJob job = std::move(pending);
  pending = FinishedJob();
  return state_->send(std::move(job));
}

bool JobWriter::uucp_publish_waiting() { return state_->publish_waiting(); }

bool JobWriter::State::publish_waiting() {
  if (waiting.empty()) return true;
  std::vector<FinishedJob> jobs = std::move(waiting);
  waiting.clear();
  const std::string spool = cache().spool;
  const auto drop_all = [&] {
    for (FinishedJob& job : jobs) fail(job);
  };

  // The journal names the files of every job, one job a line, so that what
  // a run killed among the renames published of a job without its last file
  // can be withdrawn by the next run. The flush below takes it to disk too.
  const std::string journal = journal_path(spool);
  std::string text;
  for (const FinishedJob& job : jobs) {
    job.for_each([&text](const std::string&, const std::string& name) { text.append(name).append("\t"); });
    text.back() = '\n';
  }
  if (const int err = platform::write_private_file(journal, text); err != 0) {
    console::status_print("*Could not write %s: %s; %zu jobs not sent*", journal.c_str(),
                          platform::error_text(err).c_str(), jobs.size());
    platform::file_remove(journal);  // whatever of it was made
    drop_all();
    return false;
  }

  // Everything of every waiting job reaches the disk before the transport
  // can see any of it. A flush that fails publishes nothing: the jobs are
  // dropped and count as failed, so the input is kept.
  if (!platform::sync_filesystem(spool.empty() ? std::string_view(".") : std::string_view(spool))) {
    console::status_print("*Could not flush the spool to disk: %s; %zu jobs not sent*",
                          platform::error_text(errno).c_str(), jobs.size());
    platform::file_remove(journal);
    drop_all();
    return false;
  }
  bool ok = true;
  for (FinishedJob& job : jobs) ok = publish_job(job) && ok;
  if (platform::file_remove(journal) != 0)
    console::status_print("*Could not remove %s: %s*", journal.c_str(), platform::error_text(errno).c_str());
  return ok;
}

std::size_t uucp_withdraw_unfinished_jobs() {
  const std::string spool = cache().spool;
  const std::string_view prefix = kJournalPrefix;
  std::size_t withdrawn = 0;
  for (const platform::DirEntry& e : platform::dir_list_dot_files(spool.empty() ? "." : spool)) {
    if (!e.name.starts_with(prefix)) continue;
    const std::string_view pid = std::string_view(e.name).substr(prefix.size());
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (platform::pid_text_alive(pid)) continue;
    const std::string path = spool + e.name;
    std::string text;
    if (!platform::read_whole_file(path, text)) continue;
    base::for_each_line(text, [&withdrawn](std::string_view line) {
      std::vector<std::string> names;
      std::size_t pos = 0;
      while (pos <= line.size()) {
        const std::size_t tab = std::min(line.find('\t', pos), line.size());
        if (tab > pos) names.emplace_back(line.substr(pos, tab - pos));
        pos = tab + 1;
      }
      // A job whose last file is out was sent whole; of any other, what is
      // out is removed again, the later files first.
      if (names.empty() || platform::file_exists(names.back())) return false;
      bool any = false;
      for (auto it = names.rbegin() + 1; it != names.rend(); ++it)
        if (platform::file_exists(*it) && platform::file_remove(*it) == 0) any = true;
      withdrawn += any;
      return false;
    });
    if (platform::file_remove(path) != 0)
      console::status_print("*Could not remove %s: %s*", path.c_str(), platform::error_text(errno).c_str());
  }
  if (withdrawn > 0)
    console::status_print("Withdrew %zu jobs whose publication an interrupted run had not finished", withdrawn);
  return withdrawn;
}

std::string uucp_from_lines(std::string_view sender) {
  const auto& s = config::settings;
  if (s.tcpip) return "";
  const std::string host = s.mypath.find('.') != std::string::npos ? s.mypath : s.mysite + "." + s.domain;
  const unsigned long id = static_cast<std::uint32_t>(base::run.job_sequence - 1u) % 10000ul;
  const std::string date = ftn::rfc_date_now();

  std::string from;
  if (s.postmaster_hack && !s.myfrom.empty())
    from = "From " + s.myfrom + " " + date + " remote from " + s.mysite;
  else if (s.postmaster_hack)
    from = "From " + s.mysite + "!postmaster " + date + " remote from " + s.mysite;
  else if (s.zorbit_hack)
    from = "From " + std::string(sender) + " " + date;
  else
    from = "From " + s.myfrom + ftn::rfc_to_bang(sender) + " " + date + " remote from " + s.mysite;

  char id_text[16];
  std::snprintf(id_text, sizeof id_text, "AA%05lu", id);
  const char* indent = s.zorbit_hack && !s.postmaster_hack ? "\t" : "  ";
  return from + "\nReceived: by " + host + " (" + config::kVersion + ")\n" + indent + "id " + id_text + "; " +
         date + "\n";
}

std::string uucp_path_line(std::string_view sender) {
  const auto& s = config::settings;
  if (!s.forcepath.empty()) {
    if (s.forcepath.find('!') != std::string::npos) return "Path: " + s.forcepath + "\n";
    return "Path: " + s.forcepath + "!not-for-mail\n";
  }
  if (s.zorbit_hack) return "Path: " + s.mypath + "!not-for-mail\n";
  return "Path: " + s.mypath + "!" + ftn::rfc_to_bang(sender) + "\n";
}

}  // namespace uucp
