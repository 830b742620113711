// uucp/input_removal.cc - the inputs of a commit removed under a removal
// journal, and the journals of runs that are gone finished at start-up.
//
// A journal line is the identity of a file, a tab and its path, ended by a
// line feed; a line without its line feed (a run killed while writing the
// journal) is ignored. The identity comes first, so that a path cut short
// never matches the file it would name.
#include "uucp/input_removal.h"

#include <cerrno>
#include <string_view>

#include "console/status.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/process.h"

namespace uucp {

namespace {

constexpr std::string_view kJournalPrefix = ".vesk-remove.";

// The journals of this run are numbered; a journal that stays (a removal
// failed) keeps its name for the next start-up.
unsigned journal_number = 0;

std::string journal_path() {
  return std::string(kJournalPrefix) + std::to_string(platform::process_id()) + "." +
         std::to_string(journal_number++);
}

// write_journal - the journal at path listing the files that are there;
// false (reported, nothing of it left) when it cannot be written in full.
bool write_journal(const std::string& path, const std::vector<GatedFile>& files) {
  std::string text;
  for (const GatedFile& file : files) {
    const std::string identity = file.identity.empty() ? platform::file_identity(file.path) : file.identity;
    if (!identity.empty()) text.append(identity).append("\t").append(file.path).append("\n");
  }
  const int err = platform::write_private_file(path, text);
  if (err == 0) return true;
  console::status_print("*Could not write %s: %s; the inputs are removed without it*", path.c_str(),
                        platform::error_text(err).c_str());
  platform::file_remove(path);
  return false;
}

// remove_file - remove one listed file; false when it is still there. Every
// failure is reported, one that stays with after appended; a file already
// gone counts as removed.
bool remove_file(const std::string& path, const char* after) {
  if (platform::file_remove(path) == 0) return true;
  const int err = errno;
  console::status_print("Could not delete %s: %s%s", path.c_str(), platform::error_text(err).c_str(),
                        err == ENOENT ? "" : after);
  return err == ENOENT;
}

}  // namespace

bool remove_gated_inputs(const std::vector<GatedFile>& files) {
  if (files.empty()) return true;
  const std::string journal = journal_path();
  const bool listed = write_journal(journal, files);
  const char* after = listed ? "; it is removed at the next start" : "";
  bool ok = true;
  for (const GatedFile& file : files) ok = remove_file(file.path, after) && ok;
  if (listed && ok && platform::file_remove(journal) != 0)
    console::status_print("*Could not remove %s: %s*", journal.c_str(), platform::error_text(errno).c_str());
  return ok;
}

std::size_t finish_interrupted_removals() {
  std::size_t removed = 0;
  for (const platform::DirEntry& e : platform::dir_list_dot_files(".")) {
    if (!e.name.starts_with(kJournalPrefix)) continue;
    const std::string_view pid = platform::temp_name_pid(e.name);
    if (pid.empty() || platform::pid_text_alive(pid)) continue;
    std::string text;
    if (!platform::read_whole_file(e.name, text)) continue;  // the clean-up of temporary files takes it
    std::size_t pos = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; pos = nl + 1, nl = text.find('\n', pos)) {
      const std::string_view line = std::string_view(text).substr(pos, nl - pos);
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
      const std::string path(line.substr(tab + 1));
      // Only the file that was listed: a later one under the same name stays.
      if (platform::file_identity(path) != line.substr(0, tab)) continue;
      if (remove_file(path, "")) ++removed;
    }
    if (platform::file_remove(e.name) != 0)
      console::status_print("*Could not remove %s: %s*", e.name.c_str(), platform::error_text(errno).c_str());
  }
  if (removed > 0)
    console::status_print("Removed %zu input files that an interrupted run had gated but not removed", removed);
  return removed;
}

}  // namespace uucp
