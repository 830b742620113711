// ftn_inbound/outgoing_mail.h - one mail or article to be written from an FTN
// message.
//
// The fields are views into the message being gated (or texts of its
// writer); they stay valid for the call they are passed to. Callers name the
// fields they give (designated initializers); the others are empty. A netmail gives
// the mail fields, an echomail message the article fields; an article mailed
// to a moderator or a poster becomes a mail of the same message.
#pragma once

#include <string_view>

namespace ftn_inbound {

// Group value of a mail for an echo area routed to a mail address.
constexpr char kRoutedToMail[] = "\xFE";

struct OutgoingMail {
  // A mail: the recipient, the whole recipient list (its To:/Cc: lines), and
  // the group: "" for netmail, the newsgroup of a moderated article or of an
  // article mailed to its poster, or kRoutedToMail.
  std::string_view to = {}, to_list = {}, group = {};
  // An article: the echo area, and the FTN recipient name (X-FTN-To:).
  std::string_view area = {}, ftn_to = {};
  // The sender's Internet address and FTN name.
  std::string_view from_rfc = {}, from_name = {};
  std::string_view subject = {};
  std::string_view date = {};  // the FTN date
  std::string_view body = {};
  std::string_view origin = {};  // the origin line's text
  // The newsgroups of the article answered (echomail threading), or "".
  std::string_view reply_groups = {};
};

}  // namespace ftn_inbound
