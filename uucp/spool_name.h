// uucp/spool_name.h - short on-disk names for UUCP job files.
//
// A job file name ("X.", "C." or "D." followed by site, grade and number) is
// stored in the spool under a short munged name. The job writer uses these
// to name the files it creates; the inbound UUCP scanner uses them to find
// the data files that an execute file names. Results are new strings.
#pragma once

#include <string>
#include <string_view>

namespace uucp {

// spool_name - the on-disk name for a job file name beginning "X.", "C." or
// "D.": munge163 with the feed or the site whose prefix matches at the
// longest length (8 down to 1; only site with ALTMUNGING), else munge_fallback.
std::string spool_name(std::string_view name, std::string_view site, std::string_view feed);
// munge163 - the munged name for site and job file name ("BOGUS" without a
// job-file prefix).
std::string munge163(std::string_view site, std::string_view name);
// munge_fallback - the munged name when no site prefix matches.
std::string munge_fallback(std::string_view name);
// pow2 - 2 to the n for n in 0..7; any other n ends the program (exit 1).
unsigned pow2(int n);

}  // namespace uucp
