// services/text_capture.cc - SAVETEXT, SORTSAVE and LOGTEXT.
#include "services/text_capture.h"

#include <cerrno>
#include <string>

#include "base/text.h"
#include "config/store.h"
#include "console/status.h"
#include "ftn/rfc_address.h"
#include "messages/daemon_reply.h"
#include "platform/file.h"
#include "platform/path.h"
#include "services/message_sender.h"
#include "services/unique_file.h"

namespace services {

namespace {

// Carries out the three actions that keep a copy of a message on disk. SaveText and SortSave build
// their head lines and hand them with the message to save, which writes a new file through
// UniqueFile; LogText appends one entry to a log instead. extended_mapping_command chooses among
// the three by the start of a command. On the way to disk lf_text rewrites the caller's message,
// so later users of that message see the changed text. A file that fails ends in a bounce, a log
// that fails in note_failure.
constexpr const char* kLogTextFile = "logtext.log";
constexpr std::size_t kSeparatorLength = 73;

// nth_word - the n-th blank-separated word of text (1 is the first), "".
std::string nth_word(std::string_view text, int n) {
  base::Words words{text};
  std::string_view word;
  // token gives an empty view once the text is used up, so asking past the end yields "": of
  // "savetext dir", word 2 is "dir" and word 3 is "".
  for (int i = 0; i < n; ++i) word = words.token();
  return std::string(word);
}

// directory_word - the action's second word, or "./".
std::string directory_word(std::string_view action) {
  std::string dir = nth_word(action, 2);
  return dir.empty() ? std::string("./") : dir;
}

// is_news - the message has a non-empty Newsgroups: field.
bool is_news(const uucp::InternetMessage& message) {
  return !ftn::header_value(ftn::header_part(message.text), "Newsgroups:").empty();
}

// lf_text - the message with its CRs turned into LFs, in place.
const std::string& lf_text(uucp::InternetMessage& message) {
  // Each CR is replaced one for one and the length stays, so a CR LF pair becomes two LFs.
  for (char& c : message.text)
    if (c == '\r') c = '\n';
  return message.text;
}

// save - the head lines and the message as a new ".IN" file in dir; false
// when it could not be saved in full.
bool save(uucp::InternetMessage& message, const std::string& dir, const std::string& head) {
  UniqueFile file;
  // Nothing has been started when create fails, so there is nothing to abort; the caller reports
  // the failure.
  if (!file.create(dir, ".IN")) return false;
  // The order matters: close publishes the file, so it may run only after both writes succeeded.
  // The first failure ends the chain.
  if (file.write(head) && file.write(lf_text(message)) && file.close()) return true;
  // Report before abort, whose own system calls could overwrite errno.
  console::status_print("Could not write %s: %s", file.path().c_str(), platform::error_text(errno).c_str());
  file.abort();
  return false;
}

// open_log - the log file of target, or logtext.log in the directory
// target; 0 when neither opens. path is the one used.
int open_log(const std::string& target, std::string& path) {
  path = target;
  // The target is tried as a file first. Only when that fails is it taken for a directory.
  int h = platform::file_open(path, platform::Mode::append, platform::Share::deny_all);
  if (h > 0) return h;
  // "logs" becomes "logs/logtext.log", while the default "./" already ends in a separator and
  // becomes "./logtext.log". An empty target gets no slash, which would move the log to the root.
  if (!path.empty() && !platform::is_sep(path.back())) path += '/';
  path += kLogTextFile;
  return platform::file_open(path, platform::Mode::append, platform::Share::deny_all);
}

}  // namespace

std::string sort_save_site(std::string_view bare_sender) {
  // The last '@' counts: "a@b@c" gives "c". A sender without one is used whole.
  const std::size_t at = bare_sender.rfind('@');
  std::string site(at == std::string_view::npos ? bare_sender : bare_sender.substr(at + 1));
  // A site of ".." would lead out of the base directory, and an empty one (from "joe@") would
  // leave no directory name. Dots among other characters are fine, as in "bbs.example".
  if (site.empty() || site.find_first_of("\\/:") != std::string::npos ||
      site.find_first_not_of('.') == std::string::npos)
    return "unknown";
  return site;
}

void SaveText(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
              std::string_view action) {
  // A string_view need not end in a NUL, which %s requires, hence the copy.
  const std::string action_text(action);
  console::window_print("SaveText : %s\r\n", action_text.c_str());
  std::string head = "Apparently-From: " + bare_sender(message) + "\n";
  // News lacks only the Apparently-To line here; Apparently-From is written for both kinds.
  if (!is_news(message)) head += "Apparently-To: " + ftn::rfc_address_extract(sentto) + "\n";
  if (!save(message, directory_word(action), head)) {
    console::status_print("SaveText: request could not be processed!");
    messages::daemon_bounce(jobs, message, sentto, action, 0);
    return;
  }
  console::window_print("Done!");
}

void SortSave(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
              std::string_view action) {
  const std::string action_text(action);
  console::window_print("SortSave : %s\r\n", action_text.c_str());
  std::string base = platform::to_native(directory_word(action));
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string sender = bare_sender(message);
  const std::string path = (base == "/" ? base : base + "/") + sort_save_site(sender) + "/";
  console::window_print("Pathname used: %s\r\n", path.c_str());

  // Mail gets both lines; news with ".test" anywhere in its groups gets the bare sender alone;
  // other news keeps an empty head.
  std::string head;
  const std::string groups = ftn::header_value(ftn::header_part(message.text), "Newsgroups:");
  if (groups.empty())
    head = "Apparently-To: " + ftn::rfc_address_extract(sentto) + "\nApparently-From: " + sender + "\n";
  else if (config::find_nocase(groups, ".test") != std::string_view::npos)
    head = sender + "\n";
  if (!save(message, path, head)) {
    console::status_print("SortSave: request could not be processed!");
    messages::daemon_bounce(jobs, message, sentto, action, 0);
    return;
  }
  console::window_print("Done!");
}

void LogText(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
             std::string_view action) {
  const std::string action_text(action);
  console::window_print("LogText : %s\r\n", action_text.c_str());
  std::string path;
  const int h = open_log(platform::to_native(directory_word(action)), path);
  if (h <= 0) {
    console::status_print("LogText: file could not be made!");
    jobs.note_failure();
    return;
  }
  console::window_print("Opened log file: %s\r\n", path.c_str());
  std::string entry;
  if (!is_news(message))
    entry = "Apparently-To: " + ftn::rfc_address_extract(sentto) + "\nApparently-From: " + bare_sender(message) + "\n";
  entry += lf_text(message);
  entry.append(kSeparatorLength, '_').append("\n");
  // One write, so that the entry stands whole between those of other writers.
  bool written = platform::file_write(h, entry) && platform::file_sync(h);
  // Keep the error of the write or sync now, as file_close may change errno.
  int err = errno;
  // The close stands first in the condition so that it runs even after a failed write. Its error
  // counts only when the write was good, so the earliest failure is the one reported.
  if (platform::file_close(h) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    console::status_print("LogText: could not write %s: %s", path.c_str(), platform::error_text(err).c_str());
    jobs.note_failure();
    return;
  }
  console::window_print("Done!");
}

std::string extended_mapping_command(uucp::JobWriter& jobs, uucp::InternetMessage& article,
                                     std::string_view command) {
  // Only the start of the command is compared, so "savetext" matches with whatever follows it.
  if (base::starts_nocase(command, "savetext")) {
    SaveText(jobs, article, "All", command);
  } else if (base::starts_nocase(command, "sortsave") || base::starts_nocase(command, "savesort")) {
    SortSave(jobs, article, "All", command);
  } else if (base::starts_nocase(command, "logtext")) {
    LogText(jobs, article, "All", command);
  } else {
    const std::string shown(command);
    console::status_print("Huh?  Unknown extended mapping command \"%s\"", shown.c_str());
    return "";
  }
  // The actions return nothing, so the third word is handed back even when the saving failed:
  // "savetext dir AREA" gives "AREA".
  return nth_word(command, 3);
}

}  // namespace services
