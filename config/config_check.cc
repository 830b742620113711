// config/config_check.cc - the configuration check (vesk /CHECK).
#include "config/config_check.h"

#include <cerrno>
#include <set>

#include "base/fatal.h"
#include "base/ftn_address.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "config/reader.h"
#include "config/store.h"
#include "config/validation.h"
#include "config/vocabulary.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace config {

namespace {

using base::first_field;

// The keywords every run needs (the start-up checks, in their order).
constexpr const char* kRequired[] = {"MYSITE", "MYFEED", "DOMAIN", "SEEN-BY", "TZ", "GATEWAY", "SENDTO"};

// The first words of USER and SITE results that name an action rather than
// an FTN address (the recipient dispatch tries them in this order).
constexpr const char* kActionWords[] = {"FILESERV", "FILESERVER", "FTP",      "FTPMAIL", "NEWS",
                                        "ECHO",     "FUNCTION",   "UUSEND",   "SAVETEXT", "SAVESORT",
                                        "SORTSAVE", "LOGTEXT",    "INFO",     "FORWARD"};

// The problems found so far, and the file a lineless one is charged to.
struct Findings {
  // Charged with every finding whose where is empty; config_check sets it before the first add.
  std::string top;
  std::vector<CheckProblem> list;
  // An empty where means there is no line to point at, for instance when a keyword is absent, so
  // the finding falls back to top.
  void add(std::string where, std::string text, bool warning = false) {
    list.push_back({where.empty() ? top : std::move(where), std::move(text), warning});
  }
};

// Empty text is not a number here, so callers that accept a missing value must test for that
// themselves. Signs and blanks fail too.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string reason(int err) { return platform::error_text(err); }

// parent_of - the directory part of a path ("." when it has none).
std::string parent_of(std::string_view path) {
  const std::size_t sep = platform::last_sep(path);
  if (sep == std::string_view::npos) return ".";
  // A separator at index 0 is the root itself; cutting there would leave an empty path. "/x" gives
  // "/", while "logs/a.log" gives "logs".
  if (sep == 0) return "/";
  return std::string(path.substr(0, sep));
}

// without_trailing_sep - a directory value without the separators it ends in.
std::string without_trailing_sep(std::string_view dir) {
  while (dir.size() > 1 && platform::is_sep(dir.back())) dir.remove_suffix(1);
  // The loop stops at one character, so "/" survives as the root, while "/var/spool//" has become
  // "/var/spool".
  return std::string(dir);
}

// ftn_pattern_valid - an FTN address in which whole fields may be "*".
bool ftn_pattern_valid(std::string_view text) {
  std::string concrete(text);
  const auto field_end = [](char c) { return c == ':' || c == '/' || c == '.' || c == '@'; };
  // Stops at "@", so a star in the domain part is not replaced and reaches the address check as it
  // stands.
  for (std::size_t i = 0; i < concrete.size() && concrete[i] != '@'; ++i) {
    if (concrete[i] != '*') continue;
    const bool starts = i == 0 || field_end(concrete[i - 1]);
    const bool ends = i + 1 == concrete.size() || field_end(concrete[i + 1]);
    if (starts && ends) concrete[i] = '0';
  }
  return base::ftn_address_valid(concrete);
}

// net_node_valid - one word of SEEN-BY or PATH: net/node, or a node of the
// net before it.
bool net_node_valid(std::string_view word) {
  const std::size_t slash = word.find('/');
  // Without a slash the word is a bare node of one to five digits. Each word is judged alone,
  // without a look at the net that came before it.
  if (slash == std::string_view::npos) return all_digits(word) && word.size() <= 5;
  // ftn_address_valid also deals with zones, points and domains, which have no place in a net/node
  // word, so any of their separators rules the word out.
  return base::ftn_address_valid(word) && word.find_first_of(":.@") == std::string_view::npos;
}

// ---------------------------------------------------------------- files and directories

// check_existing_dir - dir exists as a directory this process can search and,
// with writable, write; otherwise a problem for keyword.
void check_existing_dir(Findings& f, const std::string& where, std::string_view keyword, const std::string& dir,
                        bool writable) {
  const std::string name = keyword.empty() ? dir : std::string(keyword) + " " + dir;
  // The tests run from existence to kind to access, so a directory yields at most one problem, the
  // most basic one, and errno is consulted only after an access test has failed.
  if (!platform::file_exists(dir)) {
    f.add(where, name + ": no such directory");
  } else if (!platform::is_directory(dir)) {
    f.add(where, name + ": not a directory");
  } else if (writable ? !platform::can_write(dir) : !platform::can_read(dir)) {
    f.add(where, name + ": the directory cannot be " + (writable ? "written: " : "read: ") + reason(errno));
  }
}

// check_made_dir - a directory the run makes when it is missing: when it
// exists it must be writable, else the nearest directory above it that
// exists must be.
void check_made_dir(Findings& f, const std::string& where, std::string_view keyword, const std::string& dir) {
  // An existing path takes the stricter check, which also reports a plain file standing where the
  // directory should be.
  if (platform::file_exists(dir)) return check_existing_dir(f, where, keyword, dir, true);
  // Climbs until something exists: for "/a/b/c" with only "/a" present it tries "/a/b", then "/a".
  // The loop must stop at "." and "/", because parent_of returns those two unchanged and the climb
  // would never end.
  std::string above = parent_of(dir);
  while (!platform::file_exists(above) && above != "." && above != "/") above = parent_of(above);
  // The climb may have ended at a plain file, in which nothing can be made, so the kind is tested
  // as well as write access.
  if (!platform::is_directory(above) || !platform::can_write(above))
    f.add(where, std::string(keyword) + " " + dir + ": no such directory, and it cannot be made in " + above);
}

// check_log_file - a file opened for appending: an existing one must be
// writable, a missing one is made in a directory that must exist.
void check_log_file(Findings& f, const std::string& where, std::string_view keyword, const std::string& file) {
  const std::string name = std::string(keyword) + " " + file;
  if (platform::file_exists(file)) {
    if (platform::is_directory(file))
      f.add(where, name + ": a directory, not a file");
    else if (!platform::can_write(file))
      f.add(where, name + ": cannot be written: " + reason(errno));
    // For an existing file only its own access counts; the directory matters just when the file
    // has to be created.
    return;
  }
  // Only the immediate parent is looked at, unlike in check_made_dir, because a missing log
  // directory is not made.
  const std::string dir = parent_of(file);
  if (!platform::is_directory(dir))
    f.add(where, name + ": directory " + dir + " does not exist (the log is not written)");
  else if (!platform::can_write(dir))
    f.add(where, name + ": directory " + dir + " cannot be written (the log is not written)");
}

// Callers skip empty values, so file is a real name here. The chain reports only the first thing
// wrong with it.
void check_read_file(Findings& f, const std::string& where, std::string_view keyword, const std::string& file) {
  const std::string name = std::string(keyword) + " " + file;
  if (!platform::file_exists(file))
    f.add(where, name + ": no such file");
  else if (platform::is_directory(file))
    f.add(where, name + ": a directory, not a file");
  else if (!platform::can_read(file))
    f.add(where, name + ": cannot be read: " + reason(errno));
}

// check_program - the program a command line or DELIVER- value names.
void check_program(Findings& f, const std::string& where, std::string_view keyword, std::string_view program) {
  // An empty result from find_program means nothing runnable was found. The caller has already cut
  // any arguments off the command line.
  if (platform::find_program(program).empty())
    f.add(where, std::string(keyword) + ": program " + std::string(program) + " not found or not executable");
}

// ---------------------------------------------------------------- one keyword's value

void check_address_word(Findings& f, const std::string& where, std::string_view keyword, std::string_view value) {
  const std::string_view address = first_field(value);
  // An empty address passes without a word, since check_required already reports a GATEWAY or
  // SENDTO that has no value.
  if (!address.empty() && !base::ftn_address_valid(address))
    f.add(where, std::string(keyword) + " " + std::string(address) + " is not an FTN address (zone:net/node.point)");
}

// Splits the value into a way and an optional program. The three tests are independent, so one
// value can give several problems, and an empty value gives none.
void check_deliver(Findings& f, const std::string& where, std::string_view keyword, std::string_view value,
                   bool news) {
  base::Fields fields{value};
  // Lower-casing lets "UUX" match "uux". The calls on fields must keep this order: the way first,
  // then the program, then whatever is left over.
  const std::string way = base::to_lower(fields.token());
  const std::string program(fields.token());
  // The direct way differs by traffic: rnews is accepted only for news and sendmail only for mail,
  // while uux is accepted for both.
  const char* own = news ? "rnews" : "sendmail";
  if (!fields.rest().empty())
    f.add(where, std::string(keyword) + ": only a way and one program may be given");
  if (!way.empty() && way != own && way != "uux")
    f.add(where, std::string(keyword) + ": unknown way " + way + " (" + own + " or uux)");
  // The deliverer starts PROGRAM as written, without a PATH search.
  if (!program.empty())
    check_program(f, where, keyword, program.find('/') == std::string::npos ? "./" + program : program);
}

// Judges one value by the kind its keyword has in the vocabulary. The caller has removed the
// leading blanks, and where is the line all resulting problems are charged to.
void check_value(Findings& f, const Keyword& k, std::string_view value, const std::string& where) {
  const std::string keyword = k.name;
  const std::string shown = keyword + " " + std::string(value);
  switch (k.kind) {
    case ValueKind::flag:
    case ValueKind::text:
      return;
    case ValueKind::number:
      // A number keyword without a value is accepted; config_number reads empty text as 0.
      if (!value.empty() && !all_digits(value)) f.add(where, shown + ": not a number");
      return;
    case ValueKind::size: {
      // At most one suffix letter is taken off: "32K" leaves "32" and passes, "32KB" fails. A lone
      // "K" leaves nothing, which all_digits refuses.
      std::string_view digits = value;
      if (!digits.empty() && std::string_view("kKmM").find(digits.back()) != std::string_view::npos)
        digits.remove_suffix(1);
      if (!value.empty() && !all_digits(digits)) f.add(where, shown + ": not a number of bytes (with K or M)");
      return;
    }
    case ValueKind::ftn_address:
      return check_address_word(f, where, keyword, value);
    case ValueKind::net_nodes:
      // Every bad word becomes a problem of its own, so one line can be listed several times.
      base::for_each_word(value, [&](std::string_view word) {
        if (!net_node_valid(word))
          f.add(where, keyword + " " + std::string(word) + " is not a net/node address");
      });
      return;
    case ValueKind::command: {
      // COMPRESS without a value runs "Compress".
      std::string_view program = base::first_word(value);
      if (program.empty() && keyword == "COMPRESS") program = "Compress";
      // Any other command keyword without a value names no program, so there is nothing to look
      // for.
      if (!program.empty()) check_program(f, where, keyword, program);
      return;
    }
    case ValueKind::deliver_mail:
      return check_deliver(f, where, keyword, value, false);
    case ValueKind::deliver_news:
      return check_deliver(f, where, keyword, value, true);
    case ValueKind::log_file:
      if (!value.empty()) check_log_file(f, where, keyword, std::string(value));
      return;
    case ValueKind::read_file:
      if (!value.empty()) check_read_file(f, where, keyword, std::string(value));
      return;
    case ValueKind::gateway:
    case ValueKind::sendto: {
      check_address_word(f, where, keyword, value);
      base::Fields fields{value};
      // Steps over the address, which check_address_word has just judged, so that the next token
      // is the directory.
      fields.token();
      const std::string dir(fields.token());
      // Without a second field the directory is the current one.
      const std::string shown_dir = dir.empty() ? "." : without_trailing_sep(dir);
      // The inbound directory must already exist and be writable, whereas the outbound one may be
      // missing as long as it can be made.
      if (k.kind == ValueKind::gateway)
        check_existing_dir(f, where, keyword + " inbound directory", shown_dir, true);
      else
        check_made_dir(f, where, keyword + " outbound directory", shown_dir);
      return;
    }
    case ValueKind::directory:
      if (!value.empty()) check_existing_dir(f, where, keyword, without_trailing_sep(value), true);
      return;
    case ValueKind::hold_directory: {
      if (value.empty()) return;
      std::string dir(value);
      const std::size_t sep = platform::last_sep(dir);
      if (dir.find_first_of("*?", sep == std::string::npos ? 0 : sep) != std::string::npos)
        dir = parent_of(dir);
      // Write access is demanded only when one of the two attach keywords is present; otherwise
      // reading is enough.
      const bool attach = cfg_defined("FILESERV-ATTACH") || cfg_defined("FILESERV-FILEATTACH");
      check_existing_dir(f, where, keyword, without_trailing_sep(dir), attach);
      return;
    }
    case ValueKind::made_dirs:
      // SPOOL holds one directory, taken whole, blanks included. The other keywords of this kind
      // hold a list of words, each checked separately.
      if (keyword == "SPOOL") {
        if (value.empty()) return;
        const std::string spool = without_trailing_sep(value);
        check_made_dir(f, where, keyword, spool);
        // The directory named after MYFEED below the spool is checked as well. Without MYFEED
        // there is no such path, and check_required reports the missing keyword.
        const std::string feed = cfg_value("MYFEED");
        if (!feed.empty()) check_made_dir(f, where, "SPOOL/MYFEED", platform::join(spool, feed));
        return;
      }
      base::for_each_word(value, [&](std::string_view dir) {
        check_made_dir(f, where, keyword, without_trailing_sep(dir));
      });
      return;
    case ValueKind::nodelist: {
      // The file name is joined on without a separator, so "lists/" gives "lists/NODELIST.VSK" but
      // "lists" gives "listsNODELIST.VSK". That is the case the hint about the ending "/" below is
      // for.
      const std::string file = std::string(value) + "NODELIST.VSK";
      if (platform::file_exists(file) && platform::can_read(file)) return;
      std::string text = shown + ": cannot read " + file;
      if (!value.empty() && !platform::is_sep(value.back())) text += " (the value is a directory ending in /)";
      f.add(where, text);
      return;
    }
    case ValueKind::statement:
      if (value.empty()) f.add(where, keyword + " statement with nothing after it");
      return;
  }
}

// check_main_lines - every keyword line: unknown keywords, and the value of
// the line a lookup takes (the first of each keyword).
void check_main_lines(Findings& f) {
  // Only the first line of a keyword has its value checked, because later ones are not what a
  // lookup returns. The views point into store.main, which must not change during the walk.
  std::set<std::string_view> seen;
  base::for_each_line(store.main, [&](std::string_view line) {
    // Each line is a view into store.main, so subtracting the data pointers gives the offset that
    // origin_where turns into file and line. A copy of the line would break this.
    const std::string where = origin_where(store.main_origins, std::size_t(line.data() - store.main.data()));
    // The keyword ends at the first blank or comma: "SEEN-BY 280/1" splits into "SEEN-BY" and
    // "280/1". With neither present the whole line is the keyword and the value is empty.
    const std::size_t delim = line.find_first_of(" ,");
    const std::string_view keyword = line.substr(0, delim);
    std::string_view value = delim == std::string_view::npos ? std::string_view() : line.substr(delim + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    const Keyword* k = keyword_find(keyword);
    if (!k) {
      std::string text = "unknown keyword " + std::string(keyword);
      const std::string near = nearest_keyword(keyword);
      if (!near.empty()) text += " (did you mean " + near + "?)";
      f.add(where, text);
    } else if (seen.insert(keyword).second) {
      check_value(f, *k, value, where);
    }
    // Returning false keeps the walk going to the next line; the other walks here do the same.
    return false;
  });
}

// ---------------------------------------------------------------- start-up checks

void check_required(Findings& f) {
  for (const char* keyword : kRequired) {
    std::string value = cfg_value(keyword);
    // The environment can stand in for TZ, just as it does in read_identity.
    if (value.empty() && std::string_view(keyword) == "TZ") value = platform::env_get("TZ");
    // A keyword present without a value is charged to its own line. For an absent one
    // keyword_where gives "" and the finding goes to the top file.
    if (value.empty()) f.add(keyword_where(keyword), base::missing_text(keyword));
  }
  // cfg_value's result lasts until the next lookup: every value is copied.
  const std::string gateway(first_field(cfg_value("GATEWAY")));
  const std::string sendto(first_field(cfg_value("SENDTO")));
  // The two addresses can be compared only when both are well formed; a malformed one is reported
  // by check_address_word instead.
  if (base::ftn_address_valid(gateway) && base::ftn_address_valid(sendto)) {
    base::FtnAddress gw, to;
    base::ftn_parse(gateway, gw);
    base::ftn_parse(sendto, to);
    const std::string problem = address_problem(gw, to);
    if (!problem.empty()) f.add(keyword_where("SENDTO"), problem);
  }
  const std::string local = cfg_value("MAPSTYLELOCAL");
  const std::string site = cfg_value("MAPSTYLESITE");
  // Each problem text is matched by how it begins: rfind from position 0 succeeds only if the text
  // starts with MAPSTYLELOCAL. Rewording those messages would move the finding to the MAPSTYLESITE
  // line.
  for (const std::string& problem : mapstyle_problems(local, site))
    f.add(keyword_where(problem.rfind("MAPSTYLELOCAL", 0) == 0 ? "MAPSTYLELOCAL" : "MAPSTYLESITE"), problem);
  // With both spellings present FILESERV-ATTACH is the one charged. With neither, the second name
  // is looked up and cfg_defined reports it absent.
  const char* attach_keyword = cfg_defined("FILESERV-ATTACH") ? "FILESERV-ATTACH" : "FILESERV-FILEATTACH";
  const std::string attach = fileserv_attach_problem(cfg_defined(attach_keyword));
  if (!attach.empty()) f.add(keyword_where(attach_keyword), one_line(attach));
  std::string table = cfg_value("TRANSLATE");
  // Strips one enclosing pair of quotes, as read_switches does: 130 characters with quotes leave a
  // table of 128. The size test keeps a single quote mark from counting as both ends.
  if (table.size() >= 2 && table.front() == '"' && table.back() == '"') table = table.substr(1, table.size() - 2);
  const std::string translate = translate_problem(table);
  if (!translate.empty()) f.add(keyword_where("TRANSLATE"), translate);
}

// action_word - the result of a USER or SITE statement names an action.
bool action_word(std::string_view word) {
  // BOUNCE needs only to begin the word, in any case, whereas the words of kActionWords must match
  // whole.
  if (base::starts_nocase(word, "BOUNCE")) return true;
  for (const char* a : kActionWords)
    if (base::equal_nocase(word, a)) return true;
  return false;
}

// check_statements - every SITE and USER entry: the start-up checks, then
// the FTN address its result begins with, unless that is an action.
void check_statements(Findings& f, const std::string& text, const std::vector<LineOrigin>& origins, bool site) {
  base::for_each_line(text, [&](std::string_view line) {
    const std::string entry(line);
    const std::string where = origin_where(origins, std::size_t(line.data() - text.data()));
    const std::string problem = site ? site_statement_problem(entry) : user_statement_problem(entry);
    if (!problem.empty()) {
      f.add(where, one_line(problem));
      // An entry that fails its start-up check is reported once; its result is not examined
      // further.
      return false;
    }
    base::Words words{line};
    // The first word is the site or user the entry is about; the second is the result to judge.
    words.token();
    const std::string_view result = words.token();
    const std::string_view address = first_field(result);
    if (action_word(address)) return false;
    // Only SITE results may have "*" for whole fields. A USER result must be one complete address.
    if (site ? !ftn_pattern_valid(address) : !base::ftn_address_valid(address))
      f.add(where, std::string(site ? "SITE " : "USER ") + entry + " : " + std::string(address) +
                       " is not an FTN address" + (site ? " or pattern" : "") + " nor an action");
    return false;
  });
}

// check_patterns - every BLOCKADDR or FASTRETURN entry is a well-formed pattern.
void check_patterns(Findings& f, const std::string& text, const std::vector<LineOrigin>& origins,
                    const char* statement, bool signed_entries) {
  base::for_each_line(text, [&](std::string_view line) {
    const std::string where = origin_where(origins, std::size_t(line.data() - text.data()));
    std::string_view pattern = line;
    // In BLOCKADDR a leading "-" or "+" is a sign in front of the pattern and is not tested with
    // it. In FASTRETURN the same character belongs to the pattern.
    if (signed_entries && (pattern.front() == '-' || pattern.front() == '+')) pattern.remove_prefix(1);
    while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
    if (!base::wildcard_valid(pattern))
      f.add(where, std::string(statement) + " " + std::string(pattern) +
                       ": malformed pattern (an empty or unclosed [set], or a \\ at the end): it matches nothing");
    return false;
  });
}

void check_warnings(Findings& f) {
  // An absent PATH and one without a value both arrive as an empty string. The final true marks
  // the finding as a warning.
  if (cfg_value("PATH")[0] == '\0') f.add("", "No PATH config line statement; non-fatal", true);
  const std::string mysite = cfg_value("MYSITE"), domain = cfg_value("DOMAIN");
  if (mysite.find('_') != std::string::npos || domain.find('_') != std::string::npos)
    f.add("",
          "MYSITE or DOMAIN names with _ (underscore) characters do not travel far on the internet (ie SMTP).",
          true);
  // The limit of 4 characters is the one config_check_mapping uses, so the check and a run warn
  // about the same configurations.
  if (store.map.size() < 4) f.add("", "No mapping information found for translating newsgroups and echos!", true);
}

// check_places - the installation directory (SEQUENCE.VSK, the lock file,
// the message-id index, badecho.log) and the reader's TEMP directory.
void check_places(Findings& f) {
  if (!platform::can_write("."))
    f.add("", "the installation directory (the current directory) cannot be written: " + reason(errno));
  const std::string temp = temp_directory();
  // TEMP is checked only when temp_directory names one.
  if (!temp.empty()) check_existing_dir(f, "", "TEMP", without_trailing_sep(temp), true);
}

}  // namespace

// A line end counts as a blank, and a blank is dropped at the start or after another one, so
// "A\r\n\r\nB\r\n" becomes "A B". Tabs are kept.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string keyword_where(std::string_view keyword) {
  const std::size_t start = cfg_line_start(keyword);
  // The empty result is meaningful: Findings::add then charges the problem to the top file.
  if (start == std::string_view::npos) return {};
  return origin_where(store.main_origins, start);
}

// Needs the store already built by the reader. Reader problems come first, and the list follows
// the order of the checks, not of the lines. Findings is local, so every call starts afresh.
std::vector<CheckProblem> config_check(std::string_view top_file) {
  Findings f;
  f.top = std::string(top_file);
  for (const ReadProblem& p : reader.problems) f.add(p.where, p.text);
  // A configuration file that could not be read at all has nothing to check.
  if (store.origin_files.empty()) return f.list;
  check_main_lines(f);
  check_statements(f, store.site, store.site_origins, true);
  check_statements(f, store.user, store.user_origins, false);
  check_patterns(f, store.blockaddr, store.blockaddr_origins, "BLOCKADDR", true);
  check_patterns(f, store.fastreturn, store.fastreturn_origins, "FASTRETURN", false);
  check_required(f);
  check_places(f);
  check_warnings(f);
  return f.list;
}

std::size_t unknown_keyword_count() {
  std::size_t n = 0;
  base::for_each_line(store.main, [&](std::string_view line) {
    // Cuts the keyword at the same characters as check_main_lines, so both agree on what is
    // unknown. A keyword that occurs on two lines counts twice.
    if (!keyword_find(line.substr(0, line.find_first_of(" ,")))) ++n;
    return false;
  });
  return n;
}

}  // namespace config
