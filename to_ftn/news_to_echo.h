// to_ftn/news_to_echo.h - a news article into the echo areas its
// newsgroups map to.
//
// Each group of "Newsgroups:" (at most 100) is mapped through MAP; the
// mailing-list capture takes its copy first, "!" mappings run their
// extended command, and one echomail message is written per mapped area up
// to MAXNEWSGROUPS. Cancels are translated (TRANSLATE_CONTROL) or dropped
// (DELETE_CONTROL). The kept, dumped and traffic logs are written here;
// the traffic pass names the third word of a "!" mapping without running
// its command.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "to_ftn/packet_writer.h"
#include "uucp/internet_message.h"
#include "uucp/job_writer.h"

namespace to_ftn {

// GroupAreas - the MAP results (ftn::map_news_to_echo) of the groups met
// while the configuration stays as it is, one scan's worth: a news batch
// names the same few groups again and again. At most 1,024 groups of up to
// 255 characters are kept (past that the table starts afresh; a longer
// name is looked up every time), so hostile group names cost no more than
// a few hundred KB.
class GroupAreas {
 public:
  // area - map_news_to_echo(group), looked up once per group.
  std::string area(const std::string& group);

 private:
  std::unordered_map<std::string, std::string> areas_;
};

// news_to_echo - gate the article into packet (the scan's gateway passes
// its packet writer, its job writer for the replies of the extended
// commands and the failures of the capture, and its group table).
void news_to_echo(PacketWriter& packet, uucp::JobWriter& jobs, uucp::InternetMessage& article, GroupAreas& areas);
// news_to_echo - the same with a table of this article only.
void news_to_echo(PacketWriter& packet, uucp::JobWriter& jobs, uucp::InternetMessage& article);

// news_groups - the group list of a "Newsgroups:" value: names separated by
// commas and blanks, empty ones skipped, at most 100.
std::vector<std::string> news_groups(std::string_view value);

}  // namespace to_ftn
