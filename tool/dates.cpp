/* ISO bounds, message dates through GMime's date parser, ISO 8601 output. */
#include "tool/dates.h"

#include <gmime/gmime.h>

#include <cstdio>

#include "tool/mail_headers.h"

namespace tool {

// Works for years before 0 too. For 1970-01-01 the shifted year is 1969, so era is 4, yearOfEra
// 369 and dayOfYear 306. That makes 719468 days, which the final subtraction turns into 0.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Counted from 0000-03-01 so that the leap day ends a year: whole eras of 400 years, then
  // years, then days in the year.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are moved down first: year -1 gives era -1
  // and yearOfEra 399, never a negative remainder.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May.
  unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

namespace {

/* Exactly n decimal digits at text[*i], advancing *i. */
bool Digits(const std::string &text, size_t *i, int n, int *value) {
  // On failure *value is untouched but *i may have moved, so callers give up instead of trying
  // another form.
  int v = 0;
  for (int k = 0; k < n; ++k) {
    if (*i >= text.size() || text[*i] < '0' || text[*i] > '9') return false;
    v = v * 10 + (text[*i] - '0');
    ++*i;
  }
  *value = v;
  return true;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseIsoBound(const std::string &text, int64_t *seconds) {
  size_t i = 0;
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!Digits(text, &i, 4, &year) || i >= text.size() || text[i++] != '-' ||
      !Digits(text, &i, 2, &month) || i >= text.size() || text[i++] != '-' ||
      !Digits(text, &i, 2, &day))
    return false;
  // The month must be checked before DaysInMonth, which indexes its table with month - 1.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  int offsetMinutes = 0;
  if (i < text.size()) {
    if (text[i] != 'T' && text[i] != 't' && text[i] != ' ') return false;
    ++i;
    if (!Digits(text, &i, 2, &hour) || i >= text.size() || text[i++] != ':' ||
        !Digits(text, &i, 2, &minute))
      return false;
    if (i < text.size() && text[i] == ':') {
      ++i;
      if (!Digits(text, &i, 2, &second)) return false;
    }
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (hour > 23 || minute > 59 || second > 60) return false;
    if (i < text.size()) {
      char sign = text[i++];
      if (sign == 'Z' || sign == 'z') {
        if (i != text.size()) return false;
      } else if (sign == '+' || sign == '-') {
        int zh, zm = 0;
        if (!Digits(text, &i, 2, &zh)) return false;
        if (i < text.size() && text[i] == ':') ++i;
        if (i < text.size() && !Digits(text, &i, 2, &zm)) return false;
        if (i != text.size() || zh > 23 || zm > 59) return false;
        // East is positive and is subtracted below to reach UTC: 12:00+01:00 gives 60 minutes,
        // hence 11:00Z.
        offsetMinutes = (zh * 60 + zm) * (sign == '-' ? -1 : 1);
      } else {
        return false;
      }
    }
  }
  *seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
             hour * 3600 + minute * 60 + second - int64_t{offsetMinutes} * 60;
  return true;
}

bool ParseMessageDate(const std::string &text, MessageTime *time) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  MimeInit();
  GDateTime *parsed = g_mime_utils_header_decode_date(text.c_str());
  if (parsed == nullptr) return false;
  time->seconds = g_date_time_to_unix(parsed);
  // GLib gives the offset in microseconds, so +01:00 arrives as 3600000000 and becomes 60.
  time->offsetMinutes = static_cast<int>(g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_MINUTE);
  g_date_time_unref(parsed);
  return true;
}

std::string FormatIsoTime(const MessageTime &time) {
  int64_t local = time.seconds + int64_t{time.offsetMinutes} * 60;
  // Rounds down so that inDay stays within 0..86399: local -1 is day -1, second 86399, shown as
  // 1969-12-31T23:59:59.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t inDay = local - days * 86400;
  // The inverse of DaysFromCivil.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned dayOfEra = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. On an era's last day, 146096, they
  // leave 145999 and so year 399; a plain division would give 400.
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t year = static_cast<int64_t>(yearOfEra) + era * 400;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned mp = (5 * dayOfYear + 2) / 153;
  unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the preceding March's year.
  if (month <= 2) ++year;
  char buf[48];
  int n = snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(year),
                   month, day, static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                   static_cast<int>(inDay % 60));
  if (time.offsetMinutes == 0) {
    snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    // The sign is printed separately, so the division needs the absolute value: -90 becomes
    // "-01:30".
    int off = time.offsetMinutes < 0 ? -time.offsetMinutes : time.offsetMinutes;
    snprintf(buf + n, sizeof buf - n, "%c%02d:%02d", time.offsetMinutes < 0 ? '-' : '+', off / 60,
             off % 60);
  }
  return buf;
}

}  // namespace tool
