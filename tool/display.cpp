/* Short dates and sender names for the table. */
#include "tool/display.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tool {

namespace {

// Reduces a message's raw date and sender text to short display forms. ShortDate splits the date
// into tokens and hands them to small parsers that accept or refuse, and one refusal is enough to
// give the input back. SenderName scans once for the first delimiter outside quotes, and that
// delimiter decides whether the phrase, the bracketed address or the comment is the name. No state
// is kept between calls.
std::vector<std::string> DateTokens(const std::string &text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    // A run of separators ends one token and adds no empty ones, so "Thu, 30" gives "Thu" and
    // "30".
    if (c == ' ' || c == ',' || c == '\t') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

// *value is written only on success. The callers ask for at most four digits, so v cannot
// overflow.
bool Digits(const std::string &t, size_t minLen, size_t maxLen, int *value) {
  if (t.size() < minLen || t.size() > maxLen) return false;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// Compares three letters without regard to case, so "JUL" and "July" both give 7; 0 means no
// month.
int MonthNumber(const std::string &t) {
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (t.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    if (strncasecmp(t.c_str(), kMonths[m], 3) == 0) return m + 1;
  }
  return 0;
}

bool IsWeekday(const std::string &t) {
  static const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  if (t.size() < 3) return false;
  for (const char *d : kDays) {
    if (strncasecmp(t.c_str(), d, 3) == 0) return true;
  }
  return false;
}

/* "13:41" or "13:41:07" (one-digit hours too). */
bool ClockTime(const std::string &t, int *hour, int *minute) {
  size_t colon = t.find(':');
  if (colon == std::string::npos) return false;
  size_t second = t.find(':', colon + 1);
  // In "13:41:07" the colons are at 2 and 5, so the minute takes 5 - 2 - 1 = 2 characters.
  std::string m =
      t.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
  int s = 0;
  if (!Digits(t.substr(0, colon), 1, 2, hour) || !Digits(m, 2, 2, minute)) return false;
  if (second != std::string::npos && !Digits(t.substr(second + 1), 2, 2, &s)) return false;
  // Second 60 is let through for leap seconds; the seconds are checked but not handed back.
  return *hour < 24 && *minute < 60 && s <= 60;
}

/* RFC 5322's obsolete years: two digits are 1950 to 2049, three are added to 1900. */
bool Year(const std::string &t, int *year) {
  // The token's length, not its value, picks the rule: "20" becomes 2020, while "0020" stays 20.
  if (!Digits(t, 2, 4, year)) return false;
  if (t.size() == 2) *year += *year < 50 ? 2000 : 1900;
  if (t.size() == 3) *year += 1900;
  return true;
}

}  // namespace

std::string ShortDate(const std::string &date) {
  std::vector<std::string> t = DateTokens(date);
  size_t k = !t.empty() && IsWeekday(t[0]) ? 1 : 0;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0;
  bool parsed = false;
  // The first token after the weekday tells the two layouts apart: "30" is a day, "Jul" is not. A
  // zone after the fourth token is ignored.
  if (t.size() >= k + 4 && Digits(t[k], 1, 2, &day)) {
    // Date header: day month year time [zone]
    month = MonthNumber(t[k + 1]);
    parsed = month != 0 && Year(t[k + 2], &year) && ClockTime(t[k + 3], &hour, &minute);
  } else if (t.size() >= k + 4) {
    // Envelope date: month day time year
    month = MonthNumber(t[k]);
    parsed = month != 0 && Digits(t[k + 1], 1, 2, &day) && ClockTime(t[k + 2], &hour, &minute) &&
             Digits(t[k + 3], 4, 4, &year);
  }
  // The branches test only the day's digits, so its range is checked here; month, hour and minute
  // were already bounded.
  if (!parsed || day < 1 || day > 31) return date;
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
  return buf;
}

namespace {

std::string Trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t");
  // Empty or all-blank text stops here, so b below is a real position.
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

/* The phrase with its quotes and quoting backslashes removed. */
std::string Unquote(const std::string &phrase) {
  std::string out;
  for (size_t i = 0; i < phrase.size(); ++i) {
    char c = phrase[i];
    if (c == '"') continue;
    // The character after a backslash is kept even if it is a quote; a backslash at the very end
    // stays as itself.
    if (c == '\\' && i + 1 < phrase.size()) c = phrase[++i];
    out.push_back(c);
  }
  return Trim(out);
}

}  // namespace

std::string SenderName(const std::string &from) {
  // Find the first '<', ',' or '(' outside a quoted string.
  bool quoted = false;
  size_t i = 0;
  for (; i < from.size(); ++i) {
    char c = from[i];
    // An escaped quote must not end the quoted string. After a final backslash i ends one past the
    // size, which the tests and substr below accept.
    if (quoted && c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '<' || c == ',' || c == '(')) break;
  }
  if (i < from.size() && from[i] == '<') {
    std::string name = Unquote(from.substr(0, i));
    // With nothing before the bracket the address inside it serves; without a closing '>' it runs
    // to the end.
    if (!name.empty()) return name;
    size_t close = from.find('>', i);
    return Trim(from.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
  }
  if (i < from.size() && from[i] == '(') {
    size_t close = from.find(')', i);
    std::string comment =
        Trim(from.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
    if (!comment.empty()) return comment;
  }
  // Reached at a comma, at the end of the text, or after an empty comment: what stands before i is
  // the answer.
  return Unquote(from.substr(0, i));
}

}  // namespace tool
