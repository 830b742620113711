// config/settings.h - the settings read at start-up from the configuration.
//
// settings_read fills `settings` once per configuration file, in a fixed order,
// with defaults, aliases and limits applied; the start-up checks stop the run
// on a missing or invalid required value. Keywords without such treatment are
// looked up directly with cfg_value/cfg_defined by the code that needs them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/ftn_address.h"

namespace config {

constexpr const char* kVersion = "V.03.021207";
constexpr const char* kVersionLong = "V.03.021207  (Dec 07 2002)";

struct Settings {
  // Identity, addresses and required values.
  std::string mysite, mypath, forcepath, myfrom, myfeed, domain, seen_by, path;
  std::string tz;          // "TZ=" followed by the value
  std::string password;
  bool origin_is_organization = false;       // ORIGIN=ORGANIZATION
  std::string origin_organization;           // its value
  std::string origin;
  bool organization_is_origin = false;       // ORGANIZATION=ORIGIN
  std::string organization_origin;           // its value
  std::string organization;
  std::string gateway;          // GATEWAY value, its first token rewritten in normal form
  std::string gateway_text;     // the gateway address text in normal form (ftn_format)
  base::FtnAddress gateway_address;
  std::string originaddress;    // ORIGINADDRESS, else the GATEWAY address as written
  std::string sendto;           // SENDTO value, its first token rewritten in normal form
  std::string sendto_text;      // the SENDTO address text in normal form
  base::FtnAddress sendto_address;
  std::uint32_t maxpkt = 0;     // bytes; 0 means no limit
  std::uint32_t split = 15000;
  std::string mapstylelocal, mapstylesite;
  std::uint32_t linebreak = 0;

  // Gating switches and header handling.
  bool keep_unknown_sites = false;
  bool keep_unknown_users = false;
  bool fsc35 = false;
  bool partial35 = false;
  std::string mail_agent;        // "VESK+ at <MYSITE> vsn V.03.021207"
  // RETURNADDRESS_EMAIL / _NEWS, or RETURNADDRESS for both when neither is given.
  int news_header_mode = 0;      // 0 default, 1 keep all, 2 hide all
  int mail_header_mode = 0;
  bool returnaddress_email = false, returnaddress_news = false;
  std::string returnaddress_email_text, returnaddress_news_text;
  bool no_x_mail_agent = false;
  bool routespool = false;
  bool backwardsfeed = false;
  std::uint32_t fileserv_default = 70000;
  bool fileserv_attach = false;
  std::uint32_t maxnewsgroups = 100;
  bool crlf = false;
  bool zorbit_hack = false;
  bool xqt_from_uucp = false;
  bool signatures = false;
  bool keep_threads = false;     // NIKE, KEEPTHREADS, KEEP_THREADS
  bool capture = false;          // CAPTURE, CAPTUREPRIV
  bool translate_control = false;
  bool delete_control = false;
  bool explicit_fastreturn = false;
  bool eight_bit = false;        // 8BIT
  bool postmaster_hack = false;
  std::uint32_t maxrmail = 240;
  bool bottomheaders = false;
  bool multipleheaders = false;
  std::uint32_t shortkludge = 0;
  std::array<unsigned char, 256> translate{};  // the 8-bit translation table
  bool tcpip = false;
  bool map_has_at = false;
  bool no_x_ftn_to = false;
  bool safethreads = false;
  bool debugusercfg = false;     // DEBUGUSERSCFG
  bool fastlookup = false;
  std::string flags;
  bool kirp = false;
  std::string filter;
};

extern Settings settings;

// settings_reset - every setting back to its initial value (tests).
void settings_reset();

}  // namespace config
