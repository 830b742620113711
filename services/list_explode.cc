// services/list_explode.cc - the mailing-list explode phase.
#include "services/list_explode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "base/run_state.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "ftn/fast_return.h"
#include "ftn/line_reader.h"
#include "ftn/template.h"
#include "messages/message_file.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "uucp/job_writer.h"

namespace services {

namespace {

constexpr std::size_t kPathMax = 127;        // dir and list file
constexpr std::size_t kTextMax = 255;        // name, address, news, echo, sender
constexpr std::size_t kListLineMax = 255;    // one line of the list file
constexpr int kInternet = 0;                 // members on the Internet side
constexpr int kFtn = 1;                      // members on the gateway's FTN side

// ExplodeList - one EXPLODE line and the sender of the queue file at work.
struct ExplodeList {
  std::string dir, listfile, name, address, news, echo;
  std::string sender;  // from the queue file's first line; empty without one
};

std::string cut(std::string_view text, std::size_t max) { return std::string(text.substr(0, max)); }

// member_address - the address of a list-file line; "" for a comment line.
std::string_view member_address(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] == '#') return {};
  line.remove_prefix(start);
  return line.substr(0, std::min(line.find_first_of(" \t;\r\n"), line.size()));
}

// The explode of one queue file: its jobs, the recipient batch.
class QueueExplode {
 public:
  QueueExplode(const ExplodeList& list, int list_file, std::string_view message)
      : list_(list), list_file_(list_file), message_(message) {
    jobs_.defer_publication(true);
    copy_ = config::cfg_defined("ML-COPY") || config::cfg_defined("ML_COPY");
  }

  // run - the jobs for every member, flushed and published; false when any
  // of them could not be written (nothing of them published then).
  bool run() {
    send_to_kind(kInternet);
    send_to_kind(kFtn);
    if (jobs_.failures() != 0 || !jobs_.uucp_publish_waiting()) return false;
    // The names of the jobs reach the disk before the queue file is renamed.
    const std::string spool = uucp::uucp_spool_dir();
    return platform::sync_filesystem(spool.empty() ? std::string_view(".") : std::string_view(spool));
  }

 private:
  void send_to_kind(int kind) {
    if (!base::equal_nocase(list_.sender, "news")) add_recipient(kind, list_.news);
    if (!base::equal_nocase(list_.sender, "echo")) add_recipient(kind, list_.echo);
    platform::file_seek(list_file_, 0, SEEK_SET);
    std::string line;
    while (ftn::read_line(list_file_, line, kListLineMax)) add_recipient(kind, member_address(line));
    flush(kind);
  }

  void add_recipient(int kind, std::string_view address) {
    if (address.empty() || address == "-" || base::equal_nocase(address, "null")) return;
    if (!copy_ && address == list_.sender) return;
    if (ftn::is_fast_return(address) != kind) return;
    if (!batch_.empty() && batch_.size() + address.size() > config::settings.maxrmail) flush(kind);
    batch_ += ' ';
    batch_.append(address);
  }

  void flush(int kind) {
    if (batch_.empty()) return;
    const int job = jobs_.uucp_open_list_job(list_.name, batch_, kind == kFtn);
    const unsigned count = static_cast<unsigned>(std::count(batch_.begin(), batch_.end(), ' '));
    batch_.clear();
    if (job <= 0) return;

    std::string text(message_);
    if (text.empty() || text.back() != '\n') text += '\n';
    if (!list_.address.empty()) {
      messages::MessageVars& v = messages::msg_vars;
      v.clear();
      v.sentto = v.returnto = v.forwardto = list_.address;
      v.whofrom = list_.sender;
      messages::msg_select_signature(list_.address);
      while (messages::msg_in_section()) text += messages::msg_next_line();
    }
    jobs_.uucp_job_write(job, text);
    const long long size = jobs_.uucp_job_size(job);
    // Logged when the job is published, not before.
    jobs_.uucp_close_job(job, [size, count, name = list_.name](bool sent) {
      if (sent)
        console::traffic_exploded(size > 0 ? static_cast<unsigned long>(size) : 0ul, count, name,
                                  config::settings.gateway_text);
    });
  }

  const ExplodeList& list_;
  const int list_file_;
  const std::string_view message_;  // the queue file without its sender line
  uucp::JobWriter jobs_;
  std::string batch_;  // recipients, each after one blank
  bool copy_ = false;
};

// sent_name - the queue file's name with the extension ".MLS".
std::string sent_name(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return (dot == std::string::npos ? path : path.substr(0, dot)) + ".MLS";
}

// explode_file - send one queue file to the members of list.
void explode_file(ExplodeList& list, const std::string& dir, const std::string& name) {
  const int list_file = platform::file_open(list.listfile, platform::Mode::read, platform::Share::deny_write);
  if (list_file <= 0) {
    console::status_print("Could not open mailing list! %s", list.listfile.c_str());
    return;
  }
  const std::string path = dir + name;
  std::string queue;
  if (!platform::read_whole_file(path, queue, true, platform::Share::deny_write)) {
    console::status_print("Could not open %s", path.c_str());
    platform::file_close(list_file);
    return;
  }
  std::string_view message = queue;
  list.sender.clear();
  if (!queue.empty() && queue[0] == '\x01') {
    const std::size_t eol = std::min(queue.find('\n'), queue.size());
    list.sender = cut(std::string_view(queue).substr(1, eol - 1), kTextMax);
    message.remove_prefix(std::min(eol + 1, queue.size()));
  }

  const bool sent = QueueExplode(list, list_file, message).run();
  platform::file_close(list_file);
  if (!sent) {
    console::status_print("Kept %s: its list mail could not be written", path.c_str());
    return;
  }
  if (platform::file_rename(path, sent_name(path), /*no_replace=*/true) != 0 && platform::file_remove(path) != 0)
    console::status_print("Could not delete %s: %s", path.c_str(), platform::error_text(errno).c_str());
  platform::sync_dir(path);
}

// scan_queue - every queue file of list's directory.
void scan_queue(ExplodeList& list) {
  const std::string dir = platform::dir_with_sep(platform::to_native(list.dir));
  const std::string pattern = dir + "*.MLQ";
  console::status_print("Scanning for %s", pattern.c_str());
  for (const platform::DirEntry& e : platform::dir_list(dir.empty() ? "." : dir, "*.MLQ")) {
    console::keyboard_check();
    if (base::run.abort_requested) return;
    console::status_print("Found %s", e.name.c_str());
    explode_file(list, dir, e.name);
  }
}

}  // namespace

void ml_explode_all() {
  if (!config::cfg_defined("EXPLODE")) return;
  console::window_print("Scanning .MLQ\r\n");
  base::for_each_line(config::store.main, [](std::string_view line) {
    if (!line.starts_with("EXPLODE ")) return false;
    base::Fields f{line};
    f.token();  // the keyword
    ExplodeList list;
    list.dir = cut(f.token(), kPathMax);
    list.listfile = cut(f.token(), kPathMax);
    list.name = cut(f.token(), kTextMax);
    list.news = cut(f.token(), kTextMax);
    list.echo = cut(f.token(), kTextMax);
    list.address = cut(ftn::expand_template(list.name, "", base::FtnAddress{}), kTextMax);
    scan_queue(list);
    return base::run.abort_requested;
  });
}

}  // namespace services
