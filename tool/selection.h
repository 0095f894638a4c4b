/* Which messages a command works on: numbers and ranges in the tool's numbering, extended
 * regular expressions over the decoded header fields and body text, date bounds and labels.
 * Every option given must hold (they combine with AND; an option given twice must hold both
 * times). Header options need only each message's header block; --body needs its text parts. */
#ifndef MBOX_TOOL_SELECTION_H
#define MBOX_TOOL_SELECTION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tool/dates.h"

typedef struct _GRegex GRegex;

namespace tool {

class MailHeaders;
class MimeMessage;

/* An extended regular expression over UTF-8 text, matched anywhere in it (GLib's regular
 * expressions: POSIX ERE syntax with the Perl classes \d \w \s \b besides). */
class Pattern {
 public:
  Pattern() = default;
  ~Pattern();
  Pattern(const Pattern &) = delete;
  Pattern &operator=(const Pattern &) = delete;

  /* false with "at offset N: reason" in *problem (N counts characters from 0). */
  bool Compile(const std::string &text, bool matchCase, std::string *problem);
  bool Matches(const std::string &utf8) const;

 private:
  GRegex *re_ = nullptr;
};

/* Message numbers first..last, both included; last UINT64_MAX for "12-". */
struct MessageRange {
  uint64_t first, last;
};

/* "3", "3,7-9", "12-": false with the reason in *problem. */
bool ParseMessageList(const std::string &text, std::vector<MessageRange> *ranges,
                      std::string *problem);

enum SelectionOption {
  SELECT_MESSAGES,  /* --messages LIST */
  SELECT_FROM,      /* --from RE */
  SELECT_TO,        /* --to RE: the To and Cc fields */
  SELECT_SUBJECT,   /* --subject RE */
  SELECT_HEADER,    /* --header NAME:RE */
  SELECT_SINCE,     /* --since DATE, inclusive */
  SELECT_UNTIL,     /* --until DATE, exclusive */
  SELECT_LABEL,     /* --label NAME */
  SELECT_BODY,      /* --body RE */
  SELECT_MATCH_CASE /* --match-case: the expressions tell case apart */
};

class Selection {
 public:
  /* Takes one option's value; returns the usage message, or "" when the value is good. The
   * expressions are only checked here; Prepare compiles them. */
  std::string Add(SelectionOption option, const std::string &value);
  /* Compiles the expressions under the case rule given; returns the usage message naming the
   * option and the offset of a bad expression, or "". */
  std::string Prepare();

  bool Any() const { return any_; }
  bool HasNumbers() const { return !ranges_.empty(); }
  /* Whether the header block, the date, or the text parts must be read. */
  bool NeedsHeaders() const;
  bool NeedsDate() const { return hasSince_ || hasUntil_; }
  bool NeedsBody() const { return !body_.empty(); }

  bool NumberSelected(uint64_t number) const;
  /* Whether the selection is one message number and nothing else; *number is that number. */
  bool IsOneNumber(uint64_t *number) const;
  /* No number above this is selected (UINT64_MAX: no bound). */
  uint64_t LastNumber() const;

  /* The header options, and the date bounds against date (null: the message has no date
   * that parses, which no bound admits). */
  bool HeadersMatch(const MailHeaders &headers, const MessageTime *date) const;
  /* The --body expressions, each against the message's text parts. */
  bool BodyMatches(const MimeMessage &message) const;

 private:
  struct Expression {
    SelectionOption option;
    std::string name; /* the field, for --header */
    std::string text;
    std::shared_ptr<Pattern> pattern;
  };
  bool AllMatch(SelectionOption option, const std::vector<std::string> &values) const;

  bool any_ = false;
  bool matchCase_ = false;
  std::vector<MessageRange> ranges_;
  std::vector<Expression> expressions_;
  std::vector<Expression> body_;
  bool hasSince_ = false, hasUntil_ = false;
  int64_t since_ = 0, until_ = 0;
  std::vector<std::string> labels_;
};

/* A message's date for the date bounds and iso_date: its Date field when it has one (which
 * may not parse), else its envelope date. false when there is none that parses. */
bool MessageDate(const MailHeaders &headers, const std::string &envelopeDate, MessageTime *time);

}  // namespace tool

#endif
