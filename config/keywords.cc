// config/keywords.cc - reading one configuration file into the settings.
#include "config/keywords.h"

#include <string>

#include "base/report.h"
#include "base/run_state.h"
#include "base/text.h"
#include "config/reader.h"
#include "config/settings.h"
#include "config/store.h"
#include "config/validation.h"
#include "platform/process.h"

namespace config {

namespace {

// The adjacent literals join into one string of eight rows of 16 characters. The entry at index i
// is the replacement for byte 128 + i.
constexpr char kBuiltinRows[] =
    "Cueaaaaceeeiiiaa"
    "e%AooouuuOUc###f"
    "aiounN--?++/*!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "abg#E###########"
    "=#####/~Oo.#n2* ";
// Eight rows of 16 make 128, and the closing zero of the literal makes 129. A row one character
// short or long stops the build here.
static_assert(sizeof kBuiltinRows == 129, "the built-in table has 128 entries");

// Copies exactly 128 entries, leaving the closing zero out. The cast gives the unsigned bytes that
// build_translation hands on.
constexpr std::array<unsigned char, 128> builtin_table() {
  std::array<unsigned char, 128> t{};
  for (std::size_t i = 0; i < 128; ++i) t[i] = static_cast<unsigned char>(kBuiltinRows[i]);
  return t;
}

// Returns a copy, because what cfg_value returns lasts only until the next lookup.
std::string text(std::string_view keyword) { return cfg_value(keyword); }
bool flag(std::string_view keyword) { return cfg_defined(keyword); }
std::uint32_t number(std::string_view keyword) { return config_number(cfg_value(keyword)); }

// Steps 3 to 5: edits of the stored text before any keyword is read.
void edit_store() {
  // Every keyword beginning FTPMAIL- becomes the same keyword beginning FILESERV-.
  for (std::size_t p = store.main.find("\nFTPMAIL-"); p != std::string::npos;
       p = store.main.find("\nFTPMAIL-", p + 1))
    main_replace(p + 1, 7, "FILESERV");
  // Added with its own line end so that it forms a complete keyword line, as if TEST had been
  // written in the file.
  if (base::arg_switch("/TEST")) store.main += "TEST\n";
  // Upper case lets header_mode and read_switches search these lists for words such as "NEWS" and
  // "UNKNOWN" however they were written.
  for (std::string* t : {&store.keep, &store.kill, &store.hide, &store.allow, &store.blockaddr})
    base::upper_in_place(*t);
}

// Identity, addresses and required values.
void read_identity() {
  Settings& s = settings;
  s.mysite = text("MYSITE");
  check_required("MYSITE", s.mysite);
  s.mypath = text("MYPATH");
  // The site name serves as the path when MYPATH is missing or empty. One closing "!" is then
  // dropped, so "a!b!" becomes "a!b".
  if (s.mypath.empty()) s.mypath = s.mysite;
  if (!s.mypath.empty() && s.mypath.back() == '!') s.mypath.pop_back();
  s.forcepath = text("FORCEPATH");
  s.myfrom = text("MYFROM");
  // Here the "!" is added rather than removed, and only to a real value, so an empty MYFROM stays
  // recognisably empty.
  if (!s.myfrom.empty()) s.myfrom += '!';
  s.myfeed = text("MYFEED");
  check_required("MYFEED", s.myfeed);
  s.domain = text("DOMAIN");
  check_required("DOMAIN", s.domain);
  s.seen_by = text("SEEN-BY");
  check_required("SEEN-BY", s.seen_by);
  s.path = text("PATH");
  warn_missing_path(s.path);
  std::string tz = text("TZ");
  if (tz.empty()) tz = platform::env_get("TZ");
  check_required("TZ", tz);
  // Kept in NAME=value form, so "EST5EDT" is stored as "TZ=EST5EDT".
  s.tz = "TZ=" + tz;
  s.password = text("PASSWORD");
  s.origin_is_organization = flag("ORIGIN=ORGANIZATION");
  s.origin_organization = text("ORIGIN=ORGANIZATION");
  s.origin = text("ORIGIN");
  s.organization_is_origin = flag("ORGANIZATION=ORIGIN");
  s.organization_origin = text("ORGANIZATION=ORIGIN");
  s.organization = text("ORGANIZATION");

  s.gateway = text("GATEWAY");
  check_required("GATEWAY", s.gateway);
  // The address exactly as written is kept apart, because its length is needed further down to cut
  // it off s.gateway.
  const std::string gateway_written(base::first_field(s.gateway));
  check_ftn_address("GATEWAY", gateway_written);
  base::ftn_parse(gateway_written, s.gateway_address);
  s.originaddress = text("ORIGINADDRESS");
  // The default is the gateway address, which has just been checked, so only an explicit
  // ORIGINADDRESS needs its own check.
  if (s.originaddress.empty())
    s.originaddress = gateway_written;
  else
    check_ftn_address("ORIGINADDRESS", base::first_field(s.originaddress));
  s.sendto = text("SENDTO");
  check_required("SENDTO", s.sendto);
  const std::string sendto_written(base::first_field(s.sendto));
  check_ftn_address("SENDTO", sendto_written);
  base::ftn_parse(sendto_written, s.sendto_address);
  check_addresses();
  // Swaps the written address for gateway_text and keeps the rest: from "2:280/1 in" the first 7
  // characters go and " in" stays. SENDTO is treated the same way.
  s.gateway = s.gateway_text + s.gateway.substr(gateway_written.size());
  s.sendto = s.sendto_text + s.sendto.substr(sendto_written.size());

  s.maxpkt = number("MAXPKT");
  // Values below 10000 are taken as thousands: 250 becomes 250000, while 10000 stays as it is and
  // 0 stays 0.
  if (s.maxpkt < 10000) s.maxpkt *= 1000;
  s.split = number("SPLIT");
  // Zero, which is also what a missing keyword reads as, selects 15000. Anything from 1 to 3999 is
  // raised to 4000.
  if (s.split == 0)
    s.split = 15000;
  else if (s.split < 4000)
    s.split = 4000;
  s.mapstylelocal = text("MAPSTYLELOCAL");
  s.mapstylesite = text("MAPSTYLESITE");
  check_mapstyles();
  s.linebreak = number("LINEBREAK");
  // LINESPLIT is consulted only when LINEBREAK is missing or 0.
  if (s.linebreak == 0) s.linebreak = number("LINESPLIT");
  base::report_status("Maximum FTSC .PKT size: %lu", static_cast<unsigned long>(s.maxpkt));
}

// header_mode - 0, then 1 or 2 from each present keyword or statement in order.
int header_mode(const char* keep_all, const char* hide_all, const char* word) {
  // The last matching test wins: hide beats keep, and a KEEP or HIDE statement beats either
  // keyword. With RNEWS_HIDE_ALL and NEWS in the keep list the mode ends as 1. The word counts
  // with or without a colon.
  const std::string colon = std::string(word) + ":";
  int mode = 0;
  if (flag(keep_all)) mode = 1;
  if (flag(hide_all)) mode = 2;
  if (section_has(store.keep, word) || section_has(store.keep, colon)) mode = 1;
  if (section_has(store.hide, word) || section_has(store.hide, colon)) mode = 2;
  return mode;
}

// Gating switches and header handling.
void read_switches() {
  Settings& s = settings;
  base::RunState& run = base::run;
  s.keep_unknown_sites = flag("KEEPUNKNOWNSITES") || flag("KEEPUNKNOWN") ||
                         section_has(store.keep, "UNKNOWN") ||
                         section_has(store.keep, "UNKNOWNSITES");
  s.keep_unknown_users = flag("KEEPUNKNOWNUSERS") || flag("KEEPUNKNOWN") ||
                         section_has(store.keep, "UNKNOWN") ||
                         section_has(store.keep, "UNKNOWNUSERS");
  s.fsc35 = flag("FSC35") || flag("FSC-35") || flag("FSC-38") || flag("FSC38");
  s.partial35 = flag("PARTIAL35") || flag("PARTIAL-35");
  run.mail_enabled = !(flag("SKIP_RMAIL") || flag("SKIP_MAIL"));
  run.news_enabled = !(flag("SKIP_RNEWS") || flag("SKIP_NEWS"));
  run.fido_enabled = true;
  const bool want_mail = base::arg_switch("/MAIL") != nullptr;
  const bool want_news = base::arg_switch("/NEWS") != nullptr;
  const bool want_fido = base::arg_switch("/FIDO") != nullptr;
  // One switch replaces all three settings: /MAIL alone turns news and FIDO off, and turns mail on
  // even when SKIP_MAIL is configured.
  if (want_mail || want_news || want_fido) {
    run.mail_enabled = want_mail;
    run.news_enabled = want_news;
    run.fido_enabled = want_fido;
  }
  // Uses s.mysite, so read_identity must have run before this.
  s.mail_agent = std::string(kMailAgentName) + " at " + s.mysite + " vsn " + kVersion;
  s.news_header_mode = header_mode("RNEWS_KEEP_ALL", "RNEWS_HIDE_ALL", "NEWS");
  s.mail_header_mode = header_mode("RMAIL_KEEP_ALL", "RMAIL_HIDE_ALL", "MAIL");

  const bool email_given = flag("RETURNADDRESS_EMAIL");
  const bool news_given = flag("RETURNADDRESS_NEWS");
  if (email_given) {
    s.returnaddress_email = true;
    s.returnaddress_email_text = text("RETURNADDRESS_EMAIL");
  }
  if (news_given) {
    s.returnaddress_news = true;
    s.returnaddress_news_text = text("RETURNADDRESS_NEWS");
  }
  // The general keyword counts only when neither specific one is given. With RETURNADDRESS_EMAIL
  // alone, RETURNADDRESS is not applied to news either.
  if (!email_given && !news_given && flag("RETURNADDRESS")) {
    s.returnaddress_email = s.returnaddress_news = true;
    s.returnaddress_email_text = s.returnaddress_news_text = text("RETURNADDRESS");
  }

  s.no_x_mail_agent = flag("NO_X-MAIL-AGENT");
  s.routespool = flag("ROUTESPOOL");
  s.backwardsfeed = flag("BACKWARDSFEED");
  s.fileserv_default = number("FILESERV-DEFAULT");
  // Zero or a missing keyword gives 70000, and a small value such as 800 is raised to 1500.
  if (s.fileserv_default == 0)
    s.fileserv_default = 70000;
  else if (s.fileserv_default < 1500)
    s.fileserv_default = 1500;
  s.fileserv_attach = flag("FILESERV-ATTACH") || flag("FILESERV-FILEATTACH");
  check_fileserv_attach();
  s.maxnewsgroups = number("MAXNEWSGROUPS");
  // 100 is both the default and the ceiling.
  if (s.maxnewsgroups == 0 || s.maxnewsgroups > 100) s.maxnewsgroups = 100;
  s.crlf = flag("CRLF");
  s.zorbit_hack = flag("ZORBIT_HACK");
  s.xqt_from_uucp = flag("XQT_FROM_UUCP");

  check_site_statements();
  check_user_statements();
  warn_underscores();

  s.signatures = flag("SIGNATURES");
  s.keep_threads = flag("NIKE") || flag("KEEPTHREADS") || flag("KEEP_THREADS");
  s.capture = flag("CAPTURE") || flag("CAPTUREPRIV");
  s.translate_control = flag("TRANSLATE_CONTROL");
  s.delete_control = flag("DELETE_CONTROL");
  s.explicit_fastreturn = flag("EXPLICIT_FASTRETURN") || flag("EXPLICIT-FASTRETURN") ||
                          flag("EXPLICITFASTRETURN");
  s.eight_bit = flag("8BIT");
  s.postmaster_hack = flag("POSTMASTER_HACK");
  s.maxrmail = number("MAXRMAIL");
  // Capped at 2000; a missing or zero value becomes 240.
  if (s.maxrmail > 2000) s.maxrmail = 2000;
  if (s.maxrmail == 0) s.maxrmail = 240;
  s.bottomheaders = flag("BOTTOMHEADERS") || flag("BOTTOMS");
  // BOTTOMHEADERS implies multiple headers, so s.bottomheaders has to be set first.
  s.multipleheaders = flag("MULTIPLEHEADERS") || s.bottomheaders;
  s.shortkludge = number("SHORTKLUDGE");
  // FASTECHO supplies 79 only when SHORTKLUDGE gave no number; an explicit one wins.
  if (s.shortkludge == 0 && flag("FASTECHO")) s.shortkludge = 79;

  std::string table = text("TRANSLATE");
  if (table.size() >= 2 && table.front() == '"' && table.back() == '"')
    table = table.substr(1, table.size() - 2);
  check_translate(table);
  s.translate = build_translation(table);

  s.tcpip = flag("TCPIP");
  s.map_has_at = store.map.find('@') != std::string::npos;
  s.no_x_ftn_to = flag("NO-X-FTN-TO");
  s.safethreads = flag("SAFETHREADS") || flag("SAFE_THREADS");
  s.debugusercfg = flag("DEBUGUSERSCFG");
  s.fastlookup = flag("FASTLOOKUP");
  s.flags = text("FLAGS");
  s.kirp = flag("KIRP") || flag("KRIP");
  s.filter = text("FILTER");
}

}  // namespace

// Filled in at compile time, so it is ready before any code runs, including the initialisers of
// other globals.
constinit const std::array<unsigned char, 128> kBuiltinTranslation = builtin_table();

// Reads leading blanks, one sign and then digits, and stops at the first other character: "32K"
// gives 32, and text without digits gives 0. Nothing is reported for bad text.
std::uint32_t config_number(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::uint32_t n = 0;
  // Unsigned arithmetic wraps modulo 2^32 on a number that is too long.
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) n = n * 10u + std::uint32_t(t[i] - '0');
  // A minus sign yields the wrapped value, so "-1" is 4294967295; a setting with a ceiling, such
  // as MAXRMAIL, then ends at that ceiling.
  return negative ? 0u - n : n;
}

// Bytes 0 to 127 map to themselves. The upper half comes wholly from table128 if it has exactly
// 128 characters, and wholly from the built-in table otherwise; the two are never mixed.
std::array<unsigned char, 256> build_translation(std::string_view table128) {
  std::array<unsigned char, 256> t{};
  for (std::size_t i = 0; i < 128; ++i) t[i] = static_cast<unsigned char>(i);
  for (std::size_t i = 0; i < 128; ++i)
    t[128 + i] = table128.size() == 128 ? static_cast<unsigned char>(table128[i])
                                        : kBuiltinTranslation[i];
  return t;
}

void config_load(std::string_view path) {
  base::report_window("Reading Cfg..\r\n");
  config_build(path);
  // The edits work on the stored text, so they must follow config_build and come before
  // settings_read looks up any keyword.
  edit_store();
}

void config_check_mapping() {
  if (store.map.size() < 4) {
    base::report_status("Warning: No mapping information found for translating newsgroups and echos!");
    // Holds the run for three seconds so the warning can be read, then the run goes on.
    platform::pause_ms(3000);
  }
}

void settings_read() {
  // The reset comes first because some fields, such as the return addresses, are assigned only
  // when their keyword is present and would otherwise keep values from an earlier read.
  settings_reset();
  read_identity();
  read_switches();
}

}  // namespace config
