// to_ftn/news_to_echo.cc - a news article into the echo areas its
// newsgroups map to, with the kept, dumped and traffic log lines.
//
// Diagnostics: the message window shows each group with its area, or
// "_dumped_" for a group that gates nothing.
#include "to_ftn/news_to_echo.h"

#include <memory>

#include "ftn/section_lookup.h"
#include "config/settings.h"
#include "console/console.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "base/run_state.h"
#include "ftn/rfc_address.h"
#include "services/list_capture.h"
#include "services/text_capture.h"
#include "to_ftn/ftn_message_writer.h"

namespace to_ftn {

namespace {

// Gates one news article into the echo areas its newsgroups map to. Each group is mapped through a
// cache, offered to the list capture, and then written to its area or shown as dumped, with one
// shared count limiting how many groups may gate. The article's text is prepared at the first area
// and reused for the later ones. A second pass over the same groups feeds the traffic log without
// running captures or commands again.
constexpr std::size_t kGroupsMax = 100;
constexpr std::size_t kGroupAreasMax = 1024;
constexpr std::size_t kGroupKeptMax = 255;
constexpr std::size_t kFromShown = 54;
constexpr std::uint8_t kAlertAttribute = 0x74;  // red on the windows' grey

std::string_view header_part(std::string_view text) {
  const std::size_t end = text.find("\n\n");
  return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

// third_word - the third blank-separated word of a command, or "".
std::string third_word(std::string_view command) {
  // Runs of blanks count as one separator: "one  two three four" gives "three", and a command of
  // two words gives "".
  std::size_t pos = 0;
  for (int word = 1;; ++word) {
    pos = command.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) return "";
    const std::size_t end = command.find(' ', pos);
    if (word == 3) return std::string(command.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) return "";
    pos = end;
  }
}

}  // namespace

std::string GroupAreas::area(const std::string& group) {
  // Overlong names are mapped each time and not kept, which bounds the size of the cache.
  if (group.size() > kGroupKeptMax) return ftn::map_news_to_echo(group);
  auto it = areas_.find(group);
  if (it != areas_.end()) return it->second;
  // A full cache is emptied as a whole and refills from the groups that follow. Results are
  // returned by value, so callers keep theirs. Empty results are kept too, so an unmapped group is
  // not looked up again.
  if (areas_.size() >= kGroupAreasMax) areas_.clear();
  return areas_.emplace(group, ftn::map_news_to_echo(group)).first->second;
}

std::vector<std::string> news_groups(std::string_view value) {
  std::vector<std::string> groups;
  std::size_t pos = 0;
  while (pos < value.size() && groups.size() < kGroupsMax) {
    std::size_t end = pos;
    while (end < value.size() && value[end] != ',' && value[end] != ' ') ++end;
    // Empty pieces are skipped, so "a.b, c.d" gives two groups although comma and blank are both
    // separators.
    if (end > pos) groups.emplace_back(value.substr(pos, end - pos));
    pos = end + 1;
  }
  return groups;
}

void news_to_echo(PacketWriter& packet, uucp::JobWriter& jobs, uucp::InternetMessage& article) {
  // This cache lasts for one article only; a caller with many articles passes its own to the other
  // overload.
  GroupAreas areas;
  news_to_echo(packet, jobs, article, areas);
}

void news_to_echo(PacketWriter& packet, uucp::JobWriter& jobs, uucp::InternetMessage& article, GroupAreas& areas) {
  const auto& s = config::settings;
  const auto& logs = console::logs;
  const std::string_view header = header_part(article.text);

  if (base::run.video_enabled) {
    console::select_window(console::message_window);
    console::con_clear();
    std::string from;
    for (const char* key : {"From:", "Reply-To:", "Sender:"}) {
      from = ftn::header_value(header, key);
      if (!from.empty()) break;
    }
    if (!from.empty()) console::window_print("From: %s\r\n", from.substr(0, kFromShown).c_str());
  }

  // Control messages: a cancel is translated, any other one may be dropped.
  FtnTarget target;
  target.to_name = "All";
  target.cancel_control = s.translate_control && !ftn::header_value(header, "Control: cancel").empty();
  // A translated cancel passes even when control messages are dropped. A dropped one leaves here,
  // before any group is mapped, so it appears in neither the dumped nor the traffic log.
  if (!target.cancel_control && s.delete_control && !ftn::header_value(header, "Control:").empty()) return;

  const std::vector<std::string> groups = news_groups(ftn::header_value(header, "Newsgroups:"));
  unsigned gated = 0;
  // The article is prepared once for all the areas it is written to.
  std::unique_ptr<FtnMessageText> text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string& group = groups[i];
    std::string area = areas.area(group);
    if (services::ml_capture_check(jobs, article, services::CaptureKind::news, group, "NEWS")) {
      // A captured group uses up one of the maxnewsgroups places and is not written to an area,
      // even if it maps to one.
      ++gated;
      continue;
    }
    if (i > 0) console::window_write("\n");
    // A mapping that begins with "!" holds a command from its third character on. The area the
    // command returns replaces the mapping, and an empty one sends the group to the dumped branch.
    if (!area.empty() && area[0] == '!') {
      const std::string command = area.size() > 2 ? area.substr(2) : "";
      console::window_print("\rSpecial: %s", command.c_str());
      area = services::extended_mapping_command(jobs, article, command);
    }
    // With maxnewsgroups 2 and three mapped groups, the first two are written and the third is
    // shown as dumped.
    if (!area.empty() && gated < s.maxnewsgroups) {
      ++gated;
      console::window_print("\r%s=%s", group.c_str(), area.c_str());
      console::log_print(logs.kept_log, "%s %s\n", group.c_str(), area.c_str());
      target.area = area;
      // Prepared only when a first area is found, so an article that gates nowhere costs no
      // conversion.
      if (!text) text = std::make_unique<FtnMessageText>(article, target);
      text->write(packet, target);
    } else {
      const std::uint8_t normal = console::window.attribute;
      console::con_set_attribute(kAlertAttribute);
      console::window_print("\r%s _dumped_", group.c_str());
      console::con_set_attribute(normal);
    }
  }

  // Logged only when no group gated at all; groups dropped beside a gated one are shown in the
  // window but not listed here.
  if (gated == 0 && logs.dumped_log > 0) {
    std::string lines;
    for (const std::string& group : groups) lines += group + "\n";
    console::log_write(logs.dumped_log, lines);
  }

  // The traffic pass: what each group would gate, without running anything.
  if (logs.traffic_log > 0) {
    const unsigned long length = article.text.size();
    // This pass applies the limit with its own count, while gated, now final, is passed along as
    // the total from the first pass.
    unsigned counted = 0;
    for (const std::string& group : groups) {
      if (services::ml_capture_takes(services::CaptureKind::news, group, "NEWS")) {
        console::traffic_news_captured(length, gated, group, s.gateway_text);
        ++counted;
        continue;
      }
      std::string area = areas.area(group);
      // The command is not run a second time; its third word stands for the area, and a command
      // with fewer words counts as no area.
      if (!area.empty() && area[0] == '!') area = third_word(area.size() > 2 ? area.substr(2) : "");
      if (!area.empty() && counted < s.maxnewsgroups) {
        console::traffic_news_in(length, gated, area, group);
        ++counted;
      }
    }
  }
}

}  // namespace to_ftn
