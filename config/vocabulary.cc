// config/vocabulary.cc - every keyword of the main configuration text.
#include "config/vocabulary.h"

#include <algorithm>
#include <vector>

namespace config {

namespace {

using K = ValueKind;

// In alphabetical order, aliases beside each other.
constexpr Keyword kKeywords[] = {
    {"8BIT", K::flag},
    {"ALLOW", K::statement},
    {"ALTMUNGING", K::flag},
    {"APPEND", K::statement},
    {"BACKWARDSFEED", K::flag},
    {"BAGS", K::made_dirs},
    {"BLOCKADDR", K::statement},
    {"BLOCKADDRESS", K::statement},
    {"BOTTOMHEADERS", K::flag},
    {"BOTTOMS", K::flag},
    {"CAPTURE", K::text},  // also the CAPTURE lines of the mailing lists
    {"CAPTUREPRIV", K::text},
    {"COMPRESS", K::command},
    {"CRLF", K::flag},
    {"DEAD_ZELBO", K::flag},
    {"DEBUGUSERSCFG", K::flag},
    {"DECOMPRESS", K::command},
    {"DELETE_CONTROL", K::flag},
    {"DELIVER-MAIL", K::deliver_mail},
    {"DELIVER-NEWS", K::deliver_news},
    {"DOMAIN", K::text},
    {"EMAILLOG", K::log_file},
    {"EXPLICIT-FASTRETURN", K::flag},
    {"EXPLICITFASTRETURN", K::flag},
    {"EXPLICIT_FASTRETURN", K::flag},
    {"EXPLODE", K::text},
    {"FASTCOMPRESS", K::flag},
    {"FASTECHO", K::flag},
    {"FASTLOOKUP", K::flag},
    {"FASTRETURN", K::statement},
    {"FIDOECHOS", K::statement},
    {"FILESERV-ATTACH", K::flag},
    {"FILESERV-DEFAULT", K::number},
    {"FILESERV-FIDONET", K::flag},
    {"FILESERV-FILEATTACH", K::flag},
    {"FILESERV-HOLD", K::hold_directory},
    {"FILESERV-INBOUND", K::directory},
    {"FILESERV-LIST", K::read_file},
    {"FILESERV-MAXBYTES", K::number},
    {"FILESERV-MAXFILES", K::number},
    {"FILTER", K::read_file},
    {"FLAGS", K::text},
    {"FORCEPATH", K::text},
    {"FSC-35", K::flag},
    {"FSC-38", K::flag},
    {"FSC35", K::flag},
    {"FSC38", K::flag},
    {"GATEWAY", K::gateway},
    {"HIDE", K::statement},
    {"INCLUDE", K::statement},
    {"INTAKE-LIMIT", K::size},
    {"INTAKE-WAIT", K::number},
    {"KEEP", K::statement},
    {"KEEPTEMP", K::flag},
    {"KEEPTHREADS", K::flag},
    {"KEEPUNKNOWN", K::flag},
    {"KEEPUNKNOWNSITES", K::flag},
    {"KEEPUNKNOWNUSERS", K::flag},
    {"KEEP_THREADS", K::flag},
    {"KILL", K::statement},
    {"KIRP", K::flag},
    {"KRIP", K::flag},
    {"LINEBREAK", K::number},
    {"LINESPLIT", K::number},
    {"LOG", K::log_file},
    {"LOGBOUNCED", K::log_file},
    {"LOGCONFIGS", K::log_file},
    {"LOGDUMPED", K::log_file},
    {"LOGEMAIL", K::log_file},
    {"LOGFILESERV", K::log_file},
    {"LOGKEPT", K::log_file},
    {"LOGMAIL", K::log_file},
    {"LOGTRAFFIC", K::log_file},
    {"MAP", K::statement},
    {"MAPFU", K::text},
    {"MAPSTYLELOCAL", K::text},
    {"MAPSTYLESITE", K::text},
    {"MAPSTYLEUNDEF", K::text},
    {"MAPUF", K::text},
    {"MAXNEWSGROUPS", K::number},
    {"MAXPKT", K::number},
    {"MAXRMAIL", K::number},
    {"MAX_FIDONET", K::number},
    {"MAX_USENET", K::number},
    {"MESSAGES", K::text},  // the gateway message file: checked with its sections
    {"ML-COPY", K::flag},
    {"ML-HEADERS", K::flag},
    {"ML-NEWSGROUPS", K::text},
    {"ML-RECEIVED-HEADERS", K::flag},
    {"ML-REPLYTO-SENDER", K::flag},
    {"ML_COPY", K::flag},
    {"MULTIPLEHEADERS", K::flag},
    {"MYFEED", K::text},
    {"MYFROM", K::text},
    {"MYPATH", K::text},
    {"MYSITE", K::text},
    {"NIKE", K::flag},
    {"NO-X-FTN-TO", K::flag},
    {"NOCC", K::flag},
    {"NODELIST", K::nodelist},
    {"NOVIDEO", K::flag},
    {"NO_X-MAIL-AGENT", K::flag},
    {"OKFILES", K::read_file},
    {"OLDTOSSER", K::flag},
    {"ORGANIZATION", K::text},
    {"ORGANIZATION=ORIGIN", K::text},
    {"ORIGIN", K::text},
    {"ORIGIN=ORGANIZATION", K::text},
    {"ORIGINADDRESS", K::ftn_address},
    {"PAGESAT", K::flag},
    {"PARTIAL-35", K::flag},
    {"PARTIAL35", K::flag},
    {"PASSWORD", K::text},
    {"PATH", K::net_nodes},
    {"PKTPASSWORD", K::text},
    {"POSTMASTER_HACK", K::flag},
    {"RETURNADDRESS", K::text},
    {"RETURNADDRESS_EMAIL", K::text},
    {"RETURNADDRESS_NEWS", K::text},
    {"RMAIL_HIDE_ALL", K::flag},
    {"RMAIL_KEEP_ALL", K::flag},
    {"RNEWS_HIDE_ALL", K::flag},
    {"RNEWS_KEEP_ALL", K::flag},
    {"ROUTESPOOL", K::text},  // the flag and the ROUTESPOOL lines
    {"SAFETHREADS", K::flag},
    {"SAFE_THREADS", K::flag},
    {"SEEN-BY", K::net_nodes},
    {"SENDTO", K::sendto},
    {"SHORTKLUDGE", K::number},
    {"SIGNATURES", K::flag},
    {"SITE", K::statement},
    {"SKIP_MAIL", K::flag},
    {"SKIP_NEWS", K::flag},
    {"SKIP_RMAIL", K::flag},
    {"SKIP_RNEWS", K::flag},
    {"SPLIT", K::number},
    {"SPOOL", K::made_dirs},
    {"TCPIP", K::flag},
    {"TEST", K::flag},
    {"TRANSLATE", K::text},  // its length is a start-up check
    {"TRANSLATE_CONTROL", K::flag},
    {"TZ", K::text},
    {"USER", K::statement},
    {"USING-GZIP", K::flag},
    {"XQT_FROM_UUCP", K::flag},
    {"ZORBIT_HACK", K::flag},
};

}  // namespace

// The comparison is exact, case included, so a caller must pass the name in upper case. The result
// points into the constant table and stays valid for the whole run.
const Keyword* keyword_find(std::string_view name) {
  for (const Keyword& k : kKeywords)
    if (name == k.name) return &k;
  return nullptr;
}

// Characters are compared with their case. In this form of the distance a swapped pair is not
// edited again, so "CA" to "ABC" costs 3, not 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Optimal string alignment: three rows of the table are enough.
  const std::size_t n = b.size();
  // For the current i, last holds the distances for the first i-1 characters of a, before those
  // for i-2, and row is being filled. Each has n + 1 cells because column 0 stands for the empty
  // start of b.
  std::vector<std::size_t> before(n + 1), last(n + 1), row(n + 1);
  // Reaching the first j characters of b from nothing takes j insertions. When a is empty the main
  // loop never runs and this row gives the answer, n.
  for (std::size_t j = 0; j <= n; ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Turning i characters into an empty string takes i deletions.
    row[0] = i;
    for (std::size_t j = 1; j <= n; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three choices are deleting a[i - 1], inserting b[j - 1], and keeping or replacing the
      // character at cost 0 or 1.
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      // Two neighbours in exchanged order count as one edit on top of the state before both. For
      // "KLIL" against "KILL", i = 3 and j = 3 take before[1] + 1 = 1, where replacing both
      // letters would cost 2. The guards on i and j keep the indexes in range and also mean before
      // is first read when i is 2, once it holds a real row.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // The order of the swaps matters: the old last moves to before, then the new row becomes last.
    // What ends up in row is stale and is overwritten in the next round. Swapping exchanges the
    // buffers without copying cells.
    before.swap(last);
    last.swap(row);
  }
  // The final swap has put the row for the whole of a into last, so the result is read there and
  // not from row.
  return last[n];
}

std::string nearest_keyword(std::string_view name) {
  const Keyword* best = nullptr;
  // Starting at 3 with a strict comparison admits at most 2 edits.
  std::size_t best_distance = 3;
  for (const Keyword& k : kKeywords) {
    const std::size_t d = edit_distance(name, k.name);
    // A tie keeps the earlier table entry: "FSC-36" is one edit from both FSC-35 and FSC-38 and
    // gives FSC-35. The second condition holds short names to a tighter limit: four letters allow
    // 1 edit, since 2 * 2 is not below 4, and two letters allow none. "GATWAY", one edit away,
    // gives GATEWAY. An empty name never matches.
    if (d < best_distance && 2 * d < name.size()) {
      best = &k;
      best_distance = d;
    }
  }
  // A null best means no keyword was near enough, and the caller gets an empty string.
  return best ? best->name : "";
}

}  // namespace config
