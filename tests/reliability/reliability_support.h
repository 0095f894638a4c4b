/* What the reliability tests share: the trace cut into structure lines and field texts so that
 * two traces compare field by field. */
#ifndef MBOX_TESTS_RELIABILITY_SUPPORT_H
#define MBOX_TESTS_RELIABILITY_SUPPORT_H

#include <string>
#include <vector>

#include "harness/document_run.h"

namespace reliability {

/* A trace as a list of items: a line of structure (open, close, ref, break...) as it is, or
 * the tokens of one field's text (what comes between "markstart" and "close"). */
struct TraceItem {
  bool field = false;
  std::string line;
  std::vector<std::string> tokens;
};

inline std::vector<TraceItem> TraceItems(const std::vector<std::string> &lines) {
  std::vector<TraceItem> items;
  std::vector<std::string> text;
  bool inField = false;
  for (const std::string &line : lines) {
    if (inField && line.compare(0, 6, "close ") == 0) {
      TraceItem f;
      f.field = true;
      f.tokens = harness::TraceTokens(text);
      items.push_back(f);
      text.clear();
      inField = false;
    }
    if (inField) {
      text.push_back(line);
      continue;
    }
    TraceItem s;
    s.line = line;
    items.push_back(s);
    if (line == "markstart") inField = true;
  }
  if (inField) {
    TraceItem f;
    f.field = true;
    f.tokens = harness::TraceTokens(text);
    items.push_back(f);
  }
  return items;
}

/* Fields that differ between a faulted trace and the full one, when everything else agrees and
 * every differing field is a shortened form of the full one; -1 when anything else differs. */
inline int ShortenedFields(const std::vector<std::string> &faulted,
                           const std::vector<std::string> &full) {
  std::vector<TraceItem> a = TraceItems(faulted), b = TraceItems(full);
  if (a.size() != b.size()) return -1;
  int shortened = 0;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i].field != b[i].field) return -1;
    if (!a[i].field) {
      if (a[i].line != b[i].line) return -1;
      continue;
    }
    if (a[i].tokens == b[i].tokens) continue;
    if (!harness::IsShortenedForm(a[i].tokens, b[i].tokens)) return -1;
    shortened++;
  }
  return shortened;
}

inline std::string Joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &line : lines) s += line + "\n";
  return s;
}

}  // namespace reliability

#endif
