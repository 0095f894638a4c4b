/* Dates as the reading commands use them: the ISO dates that --since and --until take, a
 * message's Date header (or envelope date) parsed, and the ISO 8601 text that list shows. */
#ifndef MBOX_TOOL_DATES_H
#define MBOX_TOOL_DATES_H

#include <cstdint>
#include <string>

namespace tool {

/* A point in time: seconds since 1970-01-01T00:00:00Z, and the zone offset it was written in
 * (minutes east of UTC), for showing it as written. */
struct MessageTime {
  int64_t seconds = 0;
  int offsetMinutes = 0;
};

/* An ISO date as a bound: "2024-03-01", "2024-03-01T12:00", "2024-03-01T12:00:30", a blank for
 * the T, and a zone "Z", "+01:00", "+0100" or "-05" after the time. A date or time without a
 * zone is in UTC. false when text is none of these or names no real day or time. */
bool ParseIsoBound(const std::string &text, int64_t *seconds);

/* A message's date: an RFC 5322 Date header value, its obsolete forms, or an envelope date
 * ("Mon Jan  6 09:15:00 2025", taken in UTC). false when it does not parse. */
bool ParseMessageDate(const std::string &text, MessageTime *time);

/* "2025-01-06T09:15:00+01:00" ("Z" for a zero offset). */
std::string FormatIsoTime(const MessageTime &time);

/* Days since 1970-01-01 of a proleptic Gregorian date (month 1..12). */
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace tool

#endif
