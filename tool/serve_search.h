/* The rows of serve's message list and the searches over them: the words of the search box
 * taken apart, and a row matched against them, from its header fields where they decide it
 * and from the message's text parts (as the --body selection reads them) where they do not. */
#ifndef MBOX_TOOL_SERVE_SEARCH_H
#define MBOX_TOOL_SERVE_SEARCH_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tool/mime.h"
#include "tool/selection.h"

namespace tool {

/* One message of the list. */
struct ServeRow {
  uint64_t number = 0, offset = 0, end = 0;
  int64_t date = 0; /* seconds since 1970 (valid when hasDate) */
  int16_t zone = 0; /* the zone it was written in, minutes east of UTC */
  bool hasDate = false;
  bool attachment = false;      /* multipart/mixed, or a body that is neither text nor multipart */
  std::string from;             /* the From addresses decoded: "Name <a@b>" */
  std::string sender;           /* the first name, else the first address: what the list shows */
  std::string subject;          /* decoded */
  std::vector<uint16_t> labels; /* indices into the mailbox's label names */
};

enum ServeSort { SORT_NUMBER, SORT_DATE, SORT_SENDER, SORT_SUBJECT };

/* A search of the list and its order. The search text holds words, each of which must match
 * (extended regular expressions, case ignored): a plain word the sender or the subject (or,
 * with body, the text parts), "from:RE", "subject:RE" and "body:RE" that field alone,
 * "since:DATE" and "until:DATE" the date as the selection options take them, "label:NAME" a
 * label; a value with blanks is written in double quotes. */
struct ServeQuery {
  std::string text;
  std::string label; /* the side list's label ("" for every message) */
  bool body = false; /* plain words also look at the text parts */
  ServeSort sort = SORT_NUMBER;
  bool descending = false;
};

/* The search words of a query taken apart: false with the reason in *problem. */
struct ServeSearch {
  struct Word {
    enum Field { ANY, FROM, SUBJECT, BODY } field;
    std::shared_ptr<Pattern> pattern;
    std::shared_ptr<Selection> body; /* the word as a body selection (ANY with body, BODY) */
  };
  std::vector<Word> words;
  std::vector<std::string> labels;
  bool hasSince = false, hasUntil = false;
  int64_t since = 0, until = 0;
  bool NeedsBody() const;
};
bool ParseServeSearch(const ServeQuery &query, ServeSearch *search, std::string *problem);

/* 1 when row matches search, 0 when it does not, -1 when that depends on the text parts and
 * they were not read (bodyRead false). labelNames are the names row.labels index. mime is the
 * message read whole, or null when it could not be read as MIME: it has no text parts then. */
int EvaluateSearch(const ServeSearch &search, const ServeRow &row,
                   const std::vector<std::string> &labelNames, bool bodyRead,
                   const MimeMessage *mime);

}  // namespace tool

#endif
