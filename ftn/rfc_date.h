// ftn/rfc_date.h - RFC 822 dates and the local part of new Message-IDs.
//
// Offers the Date header forms the gateway writes: an FTN message date as
// local time with a numeric offset ("05 Jan 1995 14:03:00 -0500"), the same
// instant in UTC ("05 Jan 1995 19:03:00 GMT", news articles), and the current
// time with a numeric offset (bounces, daemon replies, file-server answers,
// UUCP envelope lines, and the "** %s" start line of the traffic log, the
// message-date form). new_message_id makes the local part of a Message-ID
// from a sequence number and the current minute.
//
// Contract: the time zone is the process TZ (put there by the run driver from
// the TZ setting); every date form makes the runtime re-read it first. The
// numeric offset is the one the runtime gives for that instant, so half-hour
// zones, daylight-saving time and zone names of any length come out right.
// FTN dates are read leniently: missing words give zero fields (January,
// second 0) rather than an error; a two-digit year below 80 is 20xx.
// Results are at most 148 characters.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace ftn {

constexpr std::size_t kRfcDateMax = 148;

// ftn_date_to_rfc - the FTN date text as local time with a numeric offset.
// A TZ text without a daylight-saving part (it ends in a digit and nothing
// follows its standard offset) reads the date as standard time; otherwise the
// zone rules decide.
std::string ftn_date_to_rfc(std::string_view ftn_date);

// ftn_date_to_rfc_gmt - the same instant in UTC, "%d %b %Y %H:%M:%S GMT".
std::string ftn_date_to_rfc_gmt(std::string_view ftn_date);

// rfc_date_now - the current local time with its numeric offset.
std::string rfc_date_now();
// rfc_date_at - the same form for the instant t.
std::string rfc_date_at(std::time_t t);

// new_message_id - the local part of a Message-ID for sequence number n:
// "%08lx" of n followed by the local minute as "_%Y%m%d%H%M". Callers pass
// msg_sequence and then increment it, so ids of one gateway never repeat.
std::string new_message_id(std::uint32_t n);
// new_message_id_at - the same for the instant t.
std::string new_message_id_at(std::uint32_t n, std::time_t t);

}  // namespace ftn
