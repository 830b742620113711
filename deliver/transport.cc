// deliver/transport.cc - how a job is handed to the host's programs.
#include "deliver/transport.h"

#include "base/text.h"
#include "uucp/job_writer.h"

namespace deliver {

namespace {

const char* default_program(Way way) {
  switch (way) {
    case Way::sendmail: return "/usr/sbin/sendmail";
    case Way::rnews: return "/usr/bin/rnews";
    case Way::uux: return "/usr/bin/uux";
  }
  return "";
}

// shown - text for a status line: control characters as '?'.
std::string shown(std::string_view text) {
  // The text may come from a spool file, so a control character in it must not reach the status
  // line. Bytes above 0x7f are kept.
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

bool has_any(std::string_view text, std::string_view chars) { return text.find_first_of(chars) != std::string_view::npos; }

}  // namespace

const char* way_name(Way way) {
  switch (way) {
    case Way::sendmail: return "sendmail";
    case Way::rnews: return "rnews";
    case Way::uux: return "uux";
  }
  return "";
}

// The way is matched in any case, while the program keeps its spelling. On failure out is left as
// it was.
bool parse_transport(std::string_view value, bool news, Transport& out, std::string& err) {
  const char* keyword = news ? "DELIVER-NEWS" : "DELIVER-MAIL";
  base::Fields f{value};
  const std::string way = base::to_lower(f.token());
  const std::string program(f.token());
  if (!f.rest().empty()) {
    err = std::string(keyword) + ": only a way and one program may be given";
    return false;
  }
  // Only the native way of the kind of job is accepted beside uux, so "rnews" for DELIVER-MAIL is
  // an unknown way.
  if (way.empty() || way == (news ? "rnews" : "sendmail")) {
    out.way = news ? Way::rnews : Way::sendmail;
  } else if (way == "uux") {
    out.way = Way::uux;
  } else {
    err = std::string(keyword) + ": unknown way \"" + shown(way) + "\" (" + (news ? "rnews" : "sendmail") +
          " or uux)";
    return false;
  }
  out.program = program.empty() ? default_program(out.way) : program;
  return true;
}

std::string envelope_sender(std::string_view sender, std::string_view host) {
  if (sender.empty()) return "";
  if (base::equal_nocase(sender, "mailer-daemon")) return "<>";
  if (has_any(sender, "@!")) return std::string(sender);
  return std::string(sender) + "@" + std::string(host);
}

bool handover_for(const SpoolJob& job, const Transport& transport, std::string_view host, Handover& out,
                  std::string& reason) {
  // All checks come before the first argument is added, so a refused job leaves an empty argument
  // vector.
  out = Handover();
  const bool uux = transport.way == Way::uux;
  const std::string sender = job.news ? "" : envelope_sender(job.sender, host);
  // The null sender "<>" skips the check since it is made by envelope_sender. A blank in a sender
  // is refused for every way, in a recipient only for uux.
  if (!sender.empty() && sender != "<>" && (!uucp::uucp_address_safe(sender) || has_any(sender, " "))) {
    reason = "sender " + shown(sender) + " refused: unsafe on a command line";
    return false;
  }
  for (const std::string& r : job.recipients) {
    if (!uucp::uucp_address_safe(r) || (uux && has_any(r, " ()"))) {
      reason = "recipient " + shown(r) + " refused: unsafe on a command line";
      return false;
    }
  }
  // The grade comes from a spool file's text and becomes a uux argument, so anything but an ASCII
  // letter or digit, including the 0 of a short job name, is replaced by N for news or M for mail.
  char grade = job.grade;
  if (!((grade >= '0' && grade <= '9') || (grade >= 'A' && grade <= 'Z') || (grade >= 'a' && grade <= 'z')))
    grade = job.news ? 'N' : 'M';

  std::vector<std::string>& a = out.argv;
  a.push_back(transport.program);
  switch (transport.way) {
    case Way::sendmail:
      // With "-oi" a line holding a single dot does not end the message.
      a.insert(a.end(), {"-oi"});
      if (!sender.empty()) a.insert(a.end(), {"-f", sender});
      // Ends the options, so that a recipient beginning with "-" is still read as an address.
      a.push_back("--");
      a.insert(a.end(), job.recipients.begin(), job.recipients.end());
      out.skip_from_line = true;
      break;
    case Way::rnews:
      break;
    case Way::uux:
      // "-p" makes uux pass its standard input to the remote command.
      a.insert(a.end(), {"-p", "-r", "-g", std::string(1, grade)});
      if (job.news) {
        a.push_back(job.site + "!rnews");
        break;
      }
      if (sender.empty() || sender == "<>")
        a.push_back("-n");
      else
        a.insert(a.end(), {"-a", sender});
      a.push_back(job.site + "!rmail");
      for (const std::string& r : job.recipients) a.push_back("(" + r + ")");
      break;
  }
  return true;
}

}  // namespace deliver
