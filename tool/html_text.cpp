/* HTML to text: one pass over the markup with a small output model (pending blank, pending
 * line breaks), so that whitespace comes out as a reader expects whatever the markup's own
 * layout. */
#include "tool/html_text.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "harness/charset.h"

namespace tool {

namespace {

struct NamedEntity {
  const char *name;
  uint32_t cp;
};

/* The references that mail writers use; any other named one stays as written. */
const NamedEntity kEntities[] = {
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},     {"trade", 0x2122}, {"mdash", 0x2014},
    {"ndash", 0x2013}, {"hellip", 0x2026}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"laquo", 0xAB},    {"raquo", 0xBB},   {"bull", 0x2022},  {"middot", 0xB7},
    {"euro", 0x20AC},  {"pound", 0xA3},    {"yen", 0xA5},     {"cent", 0xA2},    {"deg", 0xB0},
    {"times", 0xD7},   {"shy", 0xAD},      {"zwnj", 0x200C},  {"zwj", 0x200D},   {"auml", 0xE4},
    {"ouml", 0xF6},    {"uuml", 0xFC},     {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},
    {"szlig", 0xDF},   {"eacute", 0xE9},   {"egrave", 0xE8},  {"agrave", 0xE0},  {"ccedil", 0xE7},
};

/* Elements whose content is not text for a reader. */
const char *const kSkipped[] = {"script", "style", "head", "title", "template", "noscript"};

/* Elements that stand on lines of their own. */
const char *const kBlocks[] = {
    "p",          "div",     "table",   "tr",     "ul",     "ol",     "dl",      "h1",
    "h2",         "h3",      "h4",      "h5",     "h6",     "pre",    "hr",      "form",
    "blockquote", "section", "article", "header", "footer", "center", "address", "dt",
    "dd",         "figure",  "main",    "nav",    "aside",  "body",   "html"};

bool IsOneOf(const std::string &name, const char *const *list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (name == list[i]) return true;
  }
  return false;
}

class TextOut {
 public:
  /* Text of the document: whitespace collapses unless inside <pre>. */
  void Text(const std::string &s, bool pre) {
    for (char c : s) {
      bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (pre) {
        if (c == '\r') continue;
        if (c == '\n') {
          Break(1);
          continue;
        }
        Put(c);
        continue;
      }
      if (space) {
        blank_ = !atLineStart_;
        continue;
      }
      Put(c);
    }
  }
  /* Ends the current line; lines 2 leaves an empty line too (but never more than one). */
  void Break(int lines) {
    if (out_.empty()) return;
    if (lines > breaks_) breaks_ = lines;
    blank_ = false;
    atLineStart_ = true;
  }
  void Raw(const std::string &s) {
    for (char c : s) Put(c);
  }
  std::string Finish() {
    if (!out_.empty()) out_.push_back('\n');
    return out_;
  }

 private:
  void Put(char c) {
    if (breaks_ > 0) {
      out_.append(static_cast<size_t>(breaks_), '\n');
      breaks_ = 0;
      blank_ = false;
    } else if (blank_) {
      out_.push_back(' ');
      blank_ = false;
    }
    out_.push_back(c);
    atLineStart_ = false;
  }

  std::string out_;
  int breaks_ = 0;
  bool blank_ = false;
  bool atLineStart_ = true;
};

/* Decodes the character references in text. */
std::string DecodeReferences(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    size_t semi = text.find(';', i + 1);
    if (semi == std::string::npos || semi - i > 12) {
      out.push_back(text[i++]);
      continue;
    }
    std::string ref = text.substr(i + 1, semi - i - 1);
    uint32_t cp = 0;
    if (ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      const char *digits = ref.c_str() + (hex ? 2 : 1);
      char *end = nullptr;
      unsigned long v = *digits ? std::strtoul(digits, &end, hex ? 16 : 10) : 0;
      if (end != nullptr && *end == 0 && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
        cp = static_cast<uint32_t>(v);
    } else {
      for (const NamedEntity &e : kEntities) {
        if (ref == e.name) cp = e.cp;
      }
    }
    if (cp == 0) {
      out.push_back(text[i++]);
      continue;
    }
    harness::AppendUtf8(cp == 0xA0 ? ' ' : cp, out);
    i = semi + 1;
  }
  return out;
}

/* The value of attribute name in the inside of a tag ("a href=x title='y'"), or "". */
std::string Attribute(const std::string &tag, const char *name) {
  size_t n = std::strlen(name);
  for (size_t i = 0; i + n < tag.size(); ++i) {
    if (strncasecmp(tag.c_str() + i, name, n) != 0) continue;
    if (i > 0 && !(tag[i - 1] == ' ' || tag[i - 1] == '\t' || tag[i - 1] == '\n')) continue;
    size_t j = i + n;
    while (j < tag.size() && tag[j] == ' ') ++j;
    if (j >= tag.size() || tag[j] != '=') continue;
    ++j;
    while (j < tag.size() && tag[j] == ' ') ++j;
    if (j >= tag.size()) return "";
    char quote = tag[j];
    if (quote == '"' || quote == '\'') {
      size_t end = tag.find(quote, j + 1);
      return DecodeReferences(
          tag.substr(j + 1, end == std::string::npos ? std::string::npos : end - j - 1));
    }
    size_t end = tag.find_first_of(" \t\n>", j);
    return DecodeReferences(tag.substr(j, end == std::string::npos ? std::string::npos : end - j));
  }
  return "";
}

}  // namespace

std::string HtmlToText(const std::string &html) {
  TextOut out;
  bool pre = false;
  std::string skipUntil; /* the end tag that closes a skipped element */
  std::string linkTarget, linkText;
  bool inLink = false;
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      size_t next = html.find('<', i);
      if (next == std::string::npos) next = html.size();
      if (skipUntil.empty()) {
        std::string text = DecodeReferences(html.substr(i, next - i));
        if (inLink) linkText += text;
        out.Text(text, pre);
      }
      i = next;
      continue;
    }
    if (html.compare(i, 4, "<!--") == 0) {
      size_t end = html.find("-->", i + 4);
      i = end == std::string::npos ? html.size() : end + 3;
      continue;
    }
    size_t close = html.find('>', i + 1);
    if (close == std::string::npos) {
      // A '<' that opens no tag is text.
      if (skipUntil.empty()) out.Text(html.substr(i), pre);
      break;
    }
    std::string inside = html.substr(i + 1, close - i - 1);
    i = close + 1;
    bool endTag = !inside.empty() && inside[0] == '/';
    size_t nameStart = endTag ? 1 : 0;
    size_t nameEnd = nameStart;
    while (nameEnd < inside.size() && (isalnum(static_cast<unsigned char>(inside[nameEnd]))))
      ++nameEnd;
    std::string name = inside.substr(nameStart, nameEnd - nameStart);
    for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (name.empty()) {
      // "<!DOCTYPE ...>", "<?xml ...?>": not content.
      continue;
    }
    if (!skipUntil.empty()) {
      if (endTag && name == skipUntil) skipUntil.clear();
      continue;
    }
    if (!endTag && IsOneOf(name, kSkipped, sizeof kSkipped / sizeof kSkipped[0])) {
      bool selfClosed = !inside.empty() && inside.back() == '/';
      if (!selfClosed) skipUntil = name;
      continue;
    }
    if (name == "br") {
      out.Break(1);
    } else if (name == "li") {
      if (!endTag) {
        out.Break(1);
        out.Raw("* ");
      }
    } else if (name == "td" || name == "th") {
      if (!endTag) out.Text(" ", false);
    } else if (name == "a") {
      if (!endTag) {
        linkTarget = Attribute(inside, "href");
        linkText.clear();
        inLink = true;
      } else if (inLink) {
        inLink = false;
        // A link shows where it goes unless its text says so already.
        bool web =
            linkTarget.compare(0, 7, "http://") == 0 || linkTarget.compare(0, 8, "https://") == 0;
        if (web && linkText.find(linkTarget) == std::string::npos)
          out.Text(" <" + linkTarget + ">", false);
      }
    } else if (name == "img") {
      std::string alt = Attribute(inside, "alt");
      if (!alt.empty()) out.Text("[" + alt + "]", false);
    } else if (IsOneOf(name, kBlocks, sizeof kBlocks / sizeof kBlocks[0])) {
      // Paragraphs and headings are set off by an empty line, other blocks by a line end.
      bool paragraph = name == "p" || name == "blockquote" || name == "pre" || name == "table" ||
                       (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
      out.Break(paragraph ? 2 : 1);
      if (name == "pre") pre = !endTag;
      if (name == "hr") {
        out.Raw("----");
        out.Break(1);
      }
    }
  }
  return out.Finish();
}

}  // namespace tool
