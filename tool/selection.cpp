/* Selection options: parsing their values, and matching a message against them. */
#include "tool/selection.h"

#include <glib.h>
#include <strings.h>

#include "tool/html_text.h"
#include "tool/mail_headers.h"
#include "tool/mime.h"

namespace tool {

namespace {

/* A text part larger than this is matched on its first this many bytes. */
const size_t kBodyTextLimit = 64u << 20;

// Gives the spelling used in usage messages. The empty string at the end is reached only by a
// value outside the enumeration.
const char *OptionName(SelectionOption option) {
  switch (option) {
    case SELECT_MESSAGES:
      return "--messages";
    case SELECT_FROM:
      return "--from";
    case SELECT_TO:
      return "--to";
    case SELECT_SUBJECT:
      return "--subject";
    case SELECT_HEADER:
      return "--header";
    case SELECT_SINCE:
      return "--since";
    case SELECT_UNTIL:
      return "--until";
    case SELECT_LABEL:
      return "--label";
    case SELECT_BODY:
      return "--body";
    case SELECT_MATCH_CASE:
      return "--match-case";
  }
  return "";
}

bool ParseNumber(const std::string &text, uint64_t *value) {
  // Nineteen digits are the most that cannot overflow: 9999999999999999999 still fits in 64 bits,
  // while some numbers of twenty digits do not. Leading zeros count toward the limit, and *value
  // stays as it was on failure.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Pattern

Pattern::~Pattern() {
  if (re_ != nullptr) g_regex_unref(re_);
}

bool Pattern::Compile(const std::string &text, bool matchCase, std::string *problem) {
  GError *error = nullptr;
  // No G_REGEX_OPTIMIZE: its JIT code reads past the end of the text in 16-byte steps, which
  // memory checkers report, and the fields matched are short.
  int flags = matchCase ? 0 : G_REGEX_CASELESS;
  re_ = g_regex_new(text.c_str(), static_cast<GRegexCompileFlags>(flags),
                    static_cast<GRegexMatchFlags>(0), &error);
  if (re_ != nullptr) return true;
  // GLib's message reads "Error while compiling regular expression 'x' at char N: reason".
  std::string message = error ? error->message : "not a regular expression";
  if (error) g_error_free(error);
  // With "... 'a(b' at char 4: missing )", at is where " at char " begins, at + 9 is the first
  // digit and colon ends the number, so *problem becomes "at offset 4: missing )". The search runs
  // from the end because the quoted expression stands earlier and may hold the same words. A
  // message of another shape is passed on whole.
  size_t at = message.rfind(" at char ");
  size_t colon = at == std::string::npos ? std::string::npos : message.find(": ", at);
  if (colon != std::string::npos) {
    *problem =
        "at offset " + message.substr(at + 9, colon - at - 9) + ": " + message.substr(colon + 2);
  } else {
    *problem = message;
  }
  return false;
}

bool Pattern::Matches(const std::string &utf8) const {
  // The length is passed, so a zero byte inside the text does not end it. Without a compiled
  // expression nothing matches, and since no error is asked for, a failure while matching also
  // reads as no match.
  return re_ != nullptr && g_regex_match_full(re_, utf8.data(), static_cast<gssize>(utf8.size()), 0,
                                              static_cast<GRegexMatchFlags>(0), nullptr, nullptr);
}

// ---------------------------------------------------------------- message lists

bool ParseMessageList(const std::string &text, std::vector<MessageRange> *ranges,
                      std::string *problem) {
  // "3,7-9,12-" gives {3,3}, {7,9} and {12,UINT64_MAX}. An empty item, as in "3,,5" or after a
  // last comma, fails because ParseNumber refuses empty text. On failure *ranges still holds the
  // items before the bad one.
  ranges->clear();
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The first dash splits the item, so "-5" fails on its empty first number and "7-9-2" fails on
    // "9-2", which is not all digits.
    size_t dash = item.find('-');
    MessageRange r = {0, 0};
    bool ok;
    if (dash == std::string::npos) {
      ok = ParseNumber(item, &r.first);
      r.last = r.first;
    } else {
      ok = ParseNumber(item.substr(0, dash), &r.first);
      std::string last = item.substr(dash + 1);
      if (last.empty()) {
        r.last = UINT64_MAX;
      } else {
        ok = ok && ParseNumber(last, &r.last);
      }
    }
    if (!ok) {
      *problem = "'" + item + "' is not a message number or range (like 3, 7-9 or 12-)";
      return false;
    }
    if (r.last < r.first) {
      *problem = "'" + item + "' ends before it begins";
      return false;
    }
    ranges->push_back(r);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// ---------------------------------------------------------------- Selection

std::string Selection::Add(SelectionOption option, const std::string &value) {
  std::string problem;
  switch (option) {
    case SELECT_MATCH_CASE:
      // Returns before any_ is set, because this option alone selects nothing. It may come before
      // or after the expressions it governs, since they are compiled later.
      matchCase_ = true;
      return "";
    case SELECT_MESSAGES: {
      std::vector<MessageRange> ranges;
      if (!ParseMessageList(value, &ranges, &problem)) return "--messages: " + problem;
      ranges_.insert(ranges_.end(), ranges.begin(), ranges.end());
      break;
    }
    case SELECT_SINCE:
    case SELECT_UNTIL: {
      int64_t seconds;
      if (!ParseIsoBound(value, &seconds)) {
        return std::string(OptionName(option)) + ": '" + value +
               "' is not an ISO date (like 2024-03-01 or 2024-03-01T12:00)";
      }
      if (option == SELECT_SINCE) {
        // Two lower bounds hold together exactly when the later one does, so only that is kept:
        // 100 and then 200 leaves 200. For the upper bound below it is the earlier one that stays.
        since_ = hasSince_ && since_ > seconds ? since_ : seconds;
        hasSince_ = true;
      } else {
        until_ = hasUntil_ && until_ < seconds ? until_ : seconds;
        hasUntil_ = true;
      }
      break;
    }
    case SELECT_LABEL:
      if (value.empty()) return "--label needs a label name";
      labels_.push_back(value);
      break;
    case SELECT_HEADER: {
      // Only the first colon separates, so the expression may hold more of them: "Subject:a:b"
      // looks for "a:b" in Subject. An empty expression is accepted and matches any message that
      // has the field.
      size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) {
        return "--header needs NAME:RE (like 'List-Id:httpd'), not '" + value + "'";
      }
      std::string name = value.substr(0, colon);
      for (char c : name) {
        // Admits printable ASCII without the blank, 33 to 126. Bytes from 0x80 up are refused
        // whether char is signed (they are negative, so below 33) or unsigned (they are above
        // 126).
        if (c <= 32 || c >= 127) return "--header: '" + name + "' is not a header name";
      }
      expressions_.push_back({option, name, value.substr(colon + 1), nullptr});
      break;
    }
    case SELECT_BODY:
      // Kept apart from the header expressions, so that NeedsBody can tell whether parts must be
      // decoded and HeadersMatch can reject a message without them.
      body_.push_back({option, "", value, nullptr});
      break;
    case SELECT_FROM:
    case SELECT_TO:
    case SELECT_SUBJECT:
      expressions_.push_back({option, "", value, nullptr});
      break;
  }
  any_ = true;
  return "";
}

// Must run after the last Add and before HeadersMatch or BodyMatches, which use each pattern
// without a null check. It stops at the first bad expression and leaves the later ones uncompiled.
std::string Selection::Prepare() {
  for (std::vector<Expression> *list : {&expressions_, &body_}) {
    for (Expression &e : *list) {
      // A Pattern cannot be copied, but an Expression is copied as its vector grows, hence the
      // shared pointer. A new Pattern each time also means that Compile never overwrites an
      // expression already held.
      e.pattern = std::make_shared<Pattern>();
      std::string problem;
      if (!e.pattern->Compile(e.text, matchCase_, &problem)) {
        return std::string(OptionName(e.option)) + ": bad regular expression '" + e.text + "' " +
               problem;
      }
    }
  }
  return "";
}

bool Selection::NeedsHeaders() const {
  // Date bounds count as well, because MessageDate looks at the Date field before it turns to the
  // envelope date.
  return !expressions_.empty() || !labels_.empty() || NeedsDate();
}

bool Selection::NumberSelected(uint64_t number) const {
  if (ranges_.empty()) return true;
  for (const MessageRange &r : ranges_) {
    if (number >= r.first && number <= r.last) return true;
  }
  return false;
}

// Repeats of one number still count as one: "5,5" gives 5, while "5,6" and "5-6" give false.
// *number is written only when the result is true.
bool Selection::IsOneNumber(uint64_t *number) const {
  if (!expressions_.empty() || !body_.empty() || hasSince_ || hasUntil_ || !labels_.empty()) {
    return false;
  }
  for (const MessageRange &r : ranges_) {
    if (r.first != r.last || r.first != ranges_[0].first) return false;
  }
  if (ranges_.empty()) return false;
  *number = ranges_[0].first;
  return true;
}

// "3,7-9" gives 9, and an open range such as "12-" gives UINT64_MAX, the same as having no list. A
// number at or below the result may still fall in a gap, so NumberSelected has to be asked too.
uint64_t Selection::LastNumber() const {
  if (ranges_.empty()) return UINT64_MAX;
  uint64_t last = 0;
  for (const MessageRange &r : ranges_) last = r.last > last ? r.last : last;
  return last;
}

bool Selection::HeadersMatch(const MailHeaders &headers, const MessageTime *date) const {
  // With bounds 100 and 200, a date of 100 passes and one of 200 does not.
  if (hasSince_ && (date == nullptr || date->seconds < since_)) return false;
  if (hasUntil_ && (date == nullptr || date->seconds >= until_)) return false;
  for (const Expression &e : expressions_) {
    // One matching value is enough for an expression, and each value is tried alone, so no match
    // can run from To into Cc. A missing field gives no values and fails the message, even for an
    // expression that would match empty text.
    std::vector<std::string> values;
    std::string text;
    switch (e.option) {
      case SELECT_FROM:
        if (headers.Addresses("From", &text)) values.push_back(text);
        break;
      case SELECT_TO:
        if (headers.Addresses("To", &text)) values.push_back(text);
        if (headers.Addresses("Cc", &text)) values.push_back(text);
        break;
      case SELECT_SUBJECT:
        values = headers.AllText("Subject");
        break;
      case SELECT_HEADER:
        values = headers.AllText(e.name.c_str());
        break;
      default:
        break;
    }
    bool matched = false;
    for (const std::string &v : values) matched = matched || e.pattern->Matches(v);
    if (!matched) return false;
  }
  if (!labels_.empty()) {
    std::vector<std::string> have = headers.Labels();
    for (const std::string &want : labels_) {
      bool found = false;
      for (const std::string &label : have) {
        // strcasecmp compares byte by byte, so it does not fold letters that take several bytes in
        // UTF-8, as the caseless expressions do.
        found =
            found || (matchCase_ ? label == want : strcasecmp(label.c_str(), want.c_str()) == 0);
      }
      if (!found) return false;
    }
  }
  return true;
}

bool Selection::BodyMatches(const MimeMessage &message) const {
  if (body_.empty()) return true;
  // All text parts are decoded once, before the expressions are tried. Two expressions may
  // therefore be met by two different parts, and a message without a text part fails every one.
  std::vector<std::string> texts;
  for (const MimePartInfo &p : message.Parts()) {
    if (p.container || p.type.compare(0, 5, "text/") != 0) continue;
    std::string text, problem;
    bool cut;
    message.PartText(p.number, kBodyTextLimit, &text, &cut, &problem);
    // HTML is turned into text first, so that an expression is tried on the words and not on the
    // markup. Other text types are matched as decoded.
    texts.push_back(p.type == "text/html" ? HtmlToText(text) : text);
  }
  for (const Expression &e : body_) {
    bool matched = false;
    for (const std::string &t : texts) matched = matched || e.pattern->Matches(t);
    if (!matched) return false;
  }
  return true;
}

bool MessageDate(const MailHeaders &headers, const std::string &envelopeDate, MessageTime *time) {
  std::string date;
  if (headers.Text("Date", &date)) return ParseMessageDate(date, time);
  return ParseMessageDate(envelopeDate, time);
}

}  // namespace tool
