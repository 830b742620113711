// services/text_capture.h - the SAVETEXT, SORTSAVE and LOGTEXT actions of
// a mail recipient, and the same three as extended mapping commands of news
// ("! group savetext dir AREA" in the MAP section).
//
// SaveText stores the message as a new file "<number>.IN" (unique_file.h)
// in the directory its second word names ("." without one); SortSave the
// same in the directory of the sender's site below that directory; LogText
// appends it, with a separator line of 73 underscores, to the file its
// second word names, or to "logtext.log" in that directory. Mail gets
// "Apparently-From:" and "Apparently-To:" lines in front (news does not);
// the CRs of the message become LFs in the message itself.
//
// Diagnostics: "SaveText : %s", "SortSave : %s", "LogText : %s",
// "Pathname used: %s", "Opened log file: %s" and "Done!" in the window; a
// file that cannot be saved is bounced to the sender ("SaveText: request
// could not be processed!", "SortSave: ..."); a log that cannot be written
// is reported ("LogText: file could not be made!") and noted in the input's
// job writer, so that the input is kept.
//
// Security: the site of SortSave comes from the mail and names a single
// directory below the base directory: a site that holds "/", "\" or ":",
// that is empty or that consists of dots only is filed as "unknown". Saved
// files appear complete or not at all and never replace a file.
#pragma once

#include <string>
#include <string_view>

#include "uucp/internet_message.h"
#include "uucp/job_writer.h"

namespace services {

// SaveText - the SAVETEXT action for message sent to sentto ("All" for news).
void SaveText(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
              std::string_view action);
// SortSave - the SORTSAVE (SAVESORT) action.
void SortSave(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
              std::string_view action);
// LogText - the LOGTEXT action.
void LogText(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
             std::string_view action);

// extended_mapping_command - run a news article's "!" mapping command
// (savetext, sortsave, savesort, logtext: any case); its third word, the
// echo area to gate the article to as well, or "".
std::string extended_mapping_command(uucp::JobWriter& jobs, uucp::InternetMessage& article,
                                     std::string_view command);

// sort_save_site - the directory name SortSave files a sender's mail under.
std::string sort_save_site(std::string_view bare_sender);

}  // namespace services
