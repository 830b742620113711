// doc/cfg_to_man.cc - gateway.cfg(5) from the comments of the example
// installation's gateway.cfg (a build tool).
//
// The example configuration explains every keyword and statement in its
// comments, in sections headed by a title between two "; ----" rules; its
// head (up to the first section) is the page's description, with its
// "Syntax" and "Running" parts as subsections. Each section becomes a
// section of the page, its lines shown as they stand (comment text without
// the ";", example lines that are left out with it, the example's settings
// in bold), so the page says exactly what the example says.
//
// Usage: cfg_to_man GATEWAY_CFG OUTPUT VERSION
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool rule(const std::string& line, char c) {
  return line.size() > 10 && line[0] == ';' && line.find_first_not_of(std::string(" ") + c, 1) == std::string::npos;
}

// roff - a line of text with roff's special characters escaped.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// comment_text - a comment line without its ";" and the blank after it.
std::string comment_text(const std::string& line) {
  std::string t = line.substr(1);
  if (!t.empty() && t[0] == ' ') t.erase(0, 1);
  return t;
}

// commented_statement - "; KEYWORD value": an example line left out.
bool commented_statement(const std::string& line) {
  if (line.size() < 3 || line[0] != ';' || line[1] != ' ') return false;
  const char c = line[2];
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::string("=+<>@!-").find(c) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: cfg_to_man GATEWAY_CFG OUTPUT VERSION\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cfg_to_man: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }

  std::ostringstream out;
  out << ".\\\" Generated from examples/installation/gateway.cfg; edit that file.\n"
      << ".TH GATEWAY.CFG 5 \"\" \"VESK " << argv[3] << "\" \"File formats\"\n"
      << ".SH NAME\ngateway.cfg \\- configuration file of the VESK gateway\n"
      << ".SH SYNOPSIS\n.I INSTALLATION\\fB/gateway.cfg\\fR\n"
      << ".SH DESCRIPTION\n"
      << "Every run of\n.BR vesk (8)\nreads its configuration from\n.B gateway.cfg\n"
      << "in the installation directory (or from the files named on its command line);\n"
      << ".BR vesk\\-deliver (8),\n.BR vesk\\-rmail (8)\nand\n.B vesk\\-rnews\n"
      << "read the same file.\nWhat follows is the example configuration of the installation, section by\n"
      << "section, as it explains every keyword and statement: keywords marked * are\n"
      << "required, lines shown in bold are the example's own settings, and lines that\n"
      << "begin with \";\" are settings it leaves out.\n";

  bool in_block = false;
  auto open_block = [&] {
    if (!in_block) out << ".PP\n.nf\n";
    in_block = true;
  };
  auto close_block = [&] {
    if (in_block) out << ".fi\n";
    in_block = false;
  };

  std::size_t i = 0;
  // The title block at the top.
  if (i < lines.size() && rule(lines[i], '=')) {
    ++i;
    while (i < lines.size() && !rule(lines[i], '=')) ++i;
    ++i;
  }
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // "; ----" title "; ----": a section.
    if (rule(l, '-') && i + 2 < lines.size() && rule(lines[i + 2], '-')) {
      close_block();
      std::string title = comment_text(lines[i + 1]);
      title.erase(0, title.find_first_not_of(' '));
      out << ".SH " << roff(upper(title)) << "\n";
      i += 2;
      continue;
    }
    // A title underlined with "-" inside a comment: a subsection.
    if (!l.empty() && l[0] == ';' && i + 1 < lines.size() && lines[i + 1].size() > 3 &&
        lines[i + 1][0] == ';') {
      std::string title = comment_text(l), under = comment_text(lines[i + 1]);
      title.erase(0, title.find_first_not_of(' '));
      under.erase(0, under.find_first_not_of(' '));
      if (!title.empty() && under.size() == title.size() && under.find_first_not_of('-') == std::string::npos) {
        close_block();
        out << ".SS " << roff(title) << "\n";
        ++i;
        continue;
      }
    }
    if (l.empty() || l == ";") {
      if (in_block) out << "\n";
      continue;
    }
    // The lines keep their columns: explanations without their ";", example
    // lines left out as they stand, the example's settings in bold.
    open_block();
    if (commented_statement(l))
      out << roff(l) << "\n";
    else if (l[0] == ';')
      out << roff(l.substr(1)) << "\n";
    else
      out << "\\fB" << roff(l) << "\\fR\n";
  }
  close_block();
  out << ".SH FILES\n.TP\n.I INSTALLATION/gateway.cfg\nthe configuration of an installation; the example is\n"
      << ".I examples/installation/gateway.cfg\nin the source, installed as\n.IR /etc/vesk/gateway.cfg .\n"
      << ".SH SEE ALSO\n.BR vesk (8),\n.BR vesk\\-deliver (8),\n.BR vesk\\-rmail (8)\n";

  std::ofstream o(argv[2]);
  o << out.str();
  if (!o) {
    std::cerr << "cfg_to_man: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
