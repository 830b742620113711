// messages/message_file.h - the gateway message file: sections of reply
// texts and signatures, read line by line with variable substitution.
//
// The file ("GATEWAY.MSG", or the one named by MESSAGES) is divided by header
// lines, lines whose first character is "#". "#name#" opens the section name
// (any case, text after the second "#" ignored); "#signature#" followed by
// wildcard patterns opens a signature. A body runs to the next line beginning
// with "#" or the end of the file. There is no comment syntax; lines before
// the first header are never used. Lines are read in pieces of at most 1023
// characters; a CR directly before an LF is dropped.
//
// Reading convention: set msg_vars, call msg_select (or msg_select_signature),
// then append msg_next_line() and repeat while msg_in_section(). A found
// section yields its body lines, each with its LF, then one empty text; a
// missing section or file yields one fallback line; a signature that is not
// enabled or not found yields one empty text. One read position serves the
// whole program: read a section to its end before selecting another.
//
// Variables in body lines: a star and a name (any case, matched as a prefix):
// *sentto, *whoto, *returnto, *whofrom, *who.name, *whoname, *forwardto,
// *gateadr, *gateway, *root; "**" is one star; a star before anything else is
// dropped. Values are inserted once, never scanned again, and the expanded
// line is cut at 2047 characters.
//
// Security: values come from outside mail. A CR or LF inside a value is
// written as a blank, so a value can never start a line of its own (a reply
// or a file-server request file is built from these lines).
//
// Diagnostics: "Opened message file %s" when the file opens;
// msg_require stops the run with "Could not locate #%s# in gateway message
// file." (fatal_init, exit code 1).
#pragma once

#include <string>
#include <string_view>

#include "base/ftn_address.h"

namespace messages {

constexpr std::size_t kMsgLineMax = 1023;      // one raw line or piece
constexpr std::size_t kMsgExpandedMax = 2047;  // one expanded line

constexpr const char* kMsgDefaultFile = "GATEWAY.MSG";
constexpr const char* kMsgMissingFile = "*Missing GATEWAY.MSG file: message unavailable.\n";
constexpr const char* kMsgMissingSection = "*Missing message from gateway message resource.\n";

// kDaemonMessages - the sections every run needs, in the order the start-up
// check (daemon_messages_check) requires them.
constexpr const char* kDaemonMessages[] = {
    "bounceuucp:user",       "bounceuucp:site",          "forwarduucp",
    "bouncefido:badaddress", "bouncefido:notauthorized", "bouncefido:blockaddress",
    "bouncefido:fileattach", "bouncefido:filerequest",   "bouncefido:returnrequest",
    "fileattach",            "fileserv:nofidonet",       "fileserv:thanks",
    "fileserv:help",
};

// MessageVars - the substitution values; an empty text stands for unset.
struct MessageVars {
  std::string sentto;     // the address the answered message was sent to
  std::string returnto;   // the address the reply goes back to
  std::string forwardto;  // a forwarding address
  std::string whofrom;    // the sender of the answered message
  // The FTN address of the sender of the answered message: the address
  // variables of the template that *root expands through.
  base::FtnAddress current_ftn;
  // clear - all unset.
  void clear() { *this = MessageVars{}; }
};

// msg_vars - the values msg_next_line substitutes; set by the caller.
extern MessageVars msg_vars;

// message_file_reset - close the file, leave any section, clear the buffers
// and msg_vars (tests, end of a run).
void message_file_reset();

// msg_open - open the MESSAGES file, else "GATEWAY.MSG" in the current
// directory (read, other writers denied); a status line names the file.
// Neither opening leaves the file closed and prints nothing.
void msg_open();
// msg_close - close the file when open.
void msg_close();
// msg_is_open - the message file is open.
bool msg_is_open();

// msg_select - position the reader at the body of section name; outside a
// section with a fallback line when the file or the section is missing.
void msg_select(std::string_view name);
// msg_select_signature - position the reader at the first signature whose
// patterns (lower-cased) match the lower-cased key, only when SIGNATURES is
// defined; otherwise, or when none matches, outside any section with an
// empty line.
void msg_select_signature(std::string_view key);
// msg_next_line - the next body line with its variables expanded; "" at the
// end of the section; outside a section the fallback line (or "").
std::string msg_next_line();
// msg_in_section - a section is being read.
bool msg_in_section();
// msg_require - start-up check: the section exists, else the run stops with
// "Could not locate #%s# in gateway message file.".
void msg_require(std::string_view name);

// msg_expand - one line with its variables expanded from msg_vars (the work
// of msg_next_line; exposed for the readers that build texts themselves).
std::string msg_expand(std::string_view line);

}  // namespace messages
