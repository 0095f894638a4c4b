/* Search words and the rows they match. */
#include "tool/serve_search.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "tool/dates.h"

namespace tool {

// True when some word got a body selection from ParseServeSearch, that is a body: word, or a plain
// word of a query with body set. Without one, EvaluateSearch never returns -1.
bool ServeSearch::NeedsBody() const {
  for (const Word &w : words) {
    if (w.body) return true;
  }
  return false;
}

namespace {

/* The words of a search text: blanks separate them, double quotes hold blanks in one. */
std::vector<std::string> SearchWords(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  // any tells a word that was begun from a run of blanks, so "" in quotes still yields an empty
  // word. Quotes are dropped wherever they stand: from:"Ann Lee" becomes the one word from:Ann
  // Lee, and a quote left open runs to the end of the text.
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Ignores case. *rest is written only on success, so a caller can try one prefix after another
// with the same string.
bool StartsWith(const std::string &s, const char *prefix, std::string *rest) {
  size_t n = strlen(prefix);
  if (s.size() < n || strncasecmp(s.c_str(), prefix, n) != 0) return false;
  *rest = s.substr(n);
  return true;
}

}  // namespace

bool ParseServeSearch(const ServeQuery &query, ServeSearch *search, std::string *problem) {
  *search = ServeSearch();
  if (!query.label.empty()) search->labels.push_back(query.label);
  for (const std::string &word : SearchWords(query.text)) {
    std::string value;
    ServeSearch::Word w;
    w.field = ServeSearch::Word::ANY;
    if (StartsWith(word, "since:", &value) || StartsWith(word, "until:", &value)) {
      bool since = word[0] == 's' || word[0] == 'S';
      int64_t seconds;
      if (!ParseIsoBound(value, &seconds)) {
        *problem = std::string(since ? "since:" : "until:") + " needs a date like 2024-03-01 or " +
                   "2024-03-01T12:00, not '" + value + "'";
        return false;
      }
      int64_t &bound = since ? search->since : search->until;
      bool &has = since ? search->hasSince : search->hasUntil;
      // A repeated bound narrows the range, as every word must hold: since:2024-01-01
      // since:2024-03-01 keeps March, and of two until: words the earlier stays.
      bound = !has ? seconds : since ? std::max(bound, seconds) : std::min(bound, seconds);
      has = true;
      continue;
    }
    if (StartsWith(word, "label:", &value)) {
      search->labels.push_back(value);
      continue;
    }
    if (StartsWith(word, "from:", &value)) {
      w.field = ServeSearch::Word::FROM;
    } else if (StartsWith(word, "subject:", &value)) {
      w.field = ServeSearch::Word::SUBJECT;
    } else if (StartsWith(word, "body:", &value)) {
      w.field = ServeSearch::Word::BODY;
    } else {
      // A word with an unknown prefix stays whole, colon included, and is searched as plain text.
      value = word;
    }
    // A bare "from:" or an empty pair of quotes sets no condition.
    if (value.empty()) continue;
    w.pattern = std::make_shared<Pattern>();
    std::string why;
    if (!w.pattern->Compile(value, false, &why)) {
      *problem = "bad regular expression '" + value + "' " + why;
      return false;
    }
    // w.body doubles as the mark that a word may look at the text parts; EvaluateSearch tests it
    // instead of the field.
    if (w.field == ServeSearch::Word::BODY || (w.field == ServeSearch::Word::ANY && query.body)) {
      // The body is matched as the --body selection matches it: each decoded text part, HTML
      // parts made text.
      w.body = std::make_shared<Selection>();
      w.body->Add(SELECT_BODY, value);
      std::string bad = w.body->Prepare();
      if (!bad.empty()) {
        *problem = bad;
        return false;
      }
    }
    search->words.push_back(std::move(w));
  }
  return true;
}

int EvaluateSearch(const ServeSearch &search, const ServeRow &row,
                   const std::vector<std::string> &labelNames, bool bodyRead,
                   const MimeMessage *mime) {
  // since is inclusive and until exclusive. A row without a date fails either bound.
  if (search.hasSince && (!row.hasDate || row.date < search.since)) return 0;
  if (search.hasUntil && (!row.hasDate || row.date >= search.until)) return 0;
  for (const std::string &want : search.labels) {
    bool found = false;
    for (uint16_t i : row.labels) {
      // Labels compare as whole names, case ignored, not as expressions; each wanted label must be
      // found.
      found = found || strcasecmp(labelNames[i].c_str(), want.c_str()) == 0;
    }
    if (!found) return 0;
  }
  bool needBody = false;
  for (const ServeSearch::Word &w : search.words) {
    bool header = false;
    switch (w.field) {
      case ServeSearch::Word::ANY:
        header = w.pattern->Matches(row.from) || w.pattern->Matches(row.subject);
        break;
      case ServeSearch::Word::FROM:
        header = w.pattern->Matches(row.from);
        break;
      case ServeSearch::Word::SUBJECT:
        header = w.pattern->Matches(row.subject);
        break;
      case ServeSearch::Word::BODY:
        break;
    }
    if (header) continue;
    // The headers failed and the word has no body selection, so no text part could save the row.
    if (!w.body) return 0;
    if (!bodyRead) {
      // Goes on instead of returning -1, because a later word may still rule the row out by its
      // headers: for "body:invoice from:ann", a row from Bob gives 0 without its message being
      // read.
      needBody = true;
      continue;
    }
    if (mime == nullptr || !w.body->BodyMatches(*mime)) return 0;
  }
  return needBody ? -1 : 1;
}

}  // namespace tool
