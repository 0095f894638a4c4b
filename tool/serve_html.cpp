/* HTML parts made fit to show: a tag scanner that rewrites images and drops active content. It
 * reads tags the way browsers tokenize them (quoted and unquoted attribute values, comments,
 * the raw text of script and style), so that what it leaves is what the browser sees. */
#include "tool/serve_html.h"

#include <strings.h>

#include <cstring>

namespace tool {

namespace {

struct Attribute {
  std::string name;  /* lower case */
  std::string value; /* as written, character references not decoded */
  bool hasValue = false;
};

struct Tag {
  std::string name; /* lower case, without the '/' of an end tag */
  bool end = false;
  std::vector<Attribute> attributes;
  bool selfClosing = false;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

/* Reads the tag that starts at html[at] ('<' followed by a letter, or "</" and a letter);
 * returns the index after its '>' (html.size() when it never closes). */
size_t ReadTag(const std::string &html, size_t at, Tag *tag) {
  size_t i = at + 1;
  if (html[i] == '/') {
    tag->end = true;
    ++i;
  }
  size_t nameStart = i;
  while (i < html.size() && !IsSpace(html[i]) && html[i] != '/' && html[i] != '>') ++i;
  tag->name = Lower(html.substr(nameStart, i - nameStart));
  while (i < html.size()) {
    while (i < html.size() && (IsSpace(html[i]) || html[i] == '/')) {
      if (html[i] == '/') tag->selfClosing = true;
      ++i;
    }
    if (i >= html.size()) break;
    if (html[i] == '>') return i + 1;
    tag->selfClosing = false;
    Attribute a;
    size_t start = i;
    // The first character of a name may be '='; a name ends at a blank, '/', '>' or '='.
    ++i;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '/' && html[i] != '>' &&
           html[i] != '=')
      ++i;
    a.name = Lower(html.substr(start, i - start));
    size_t j = i;
    while (j < html.size() && IsSpace(html[j])) ++j;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && IsSpace(html[j])) ++j;
      a.hasValue = true;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        char quote = html[j];
        size_t close = html.find(quote, j + 1);
        if (close == std::string::npos) close = html.size();
        a.value = html.substr(j + 1, close - j - 1);
        i = close < html.size() ? close + 1 : close;
      } else {
        size_t v = j;
        while (j < html.size() && !IsSpace(html[j]) && html[j] != '>') ++j;
        a.value = html.substr(v, j - v);
        i = j;
      }
    }
    tag->attributes.push_back(std::move(a));
  }
  return html.size();
}

const Attribute *Find(const Tag &tag, const char *name) {
  for (const Attribute &a : tag.attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

/* The few character references that may hide a scheme ("&#106;avascript:", "data&colon;"). */
std::string DecodeReferences(const std::string &value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out.push_back(value[i]);
      continue;
    }
    size_t semi = value.find(';', i);
    std::string ref = value.substr(i + 1, semi == std::string::npos ? 0 : semi - i - 1);
    unsigned long code = 0;
    bool numeric = ref.size() > 1 && ref[0] == '#';
    if (numeric) {
      char *endp = nullptr;
      code = (ref[1] == 'x' || ref[1] == 'X') ? strtoul(ref.c_str() + 2, &endp, 16)
                                              : strtoul(ref.c_str() + 1, &endp, 10);
      numeric = endp != nullptr && *endp == '\0';
    }
    if (numeric && code > 0 && code < 128) {
      out.push_back(static_cast<char>(code));
      i = semi;
    } else if (ref == "colon") {
      out.push_back(':');
      i = semi;
    } else {
      out.push_back('&');
    }
  }
  return out;
}

/* The address as the browser takes it: references decoded, blanks and controls gone, lower
 * case up to the scheme's colon. */
std::string Scheme(const std::string &value) {
  std::string v;
  for (char c : DecodeReferences(value)) {
    if (static_cast<unsigned char>(c) > ' ') v.push_back(c);
  }
  size_t colon = v.find(':');
  if (colon == std::string::npos) return "";
  return Lower(v.substr(0, colon));
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::string &bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kBase64[(v >> s) & 63]);
  }
  if (i < bytes.size()) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

/* The data: address of the part a cid: address names, or "". */
std::string CidData(const std::string &value, const std::vector<InlinePart> &inlined) {
  std::string v = DecodeReferences(value);
  size_t colon = v.find(':');
  std::string id = v.substr(colon + 1);
  for (const InlinePart &p : inlined) {
    if (strcasecmp(p.contentId.c_str(), id.c_str()) == 0) {
      std::string type;
      for (char c : p.type) {
        if (isalnum(static_cast<unsigned char>(c)) || strchr("/+-.", c)) type.push_back(c);
      }
      return "data:" + type + ";base64," + Base64(p.bytes);
    }
  }
  return "";
}

void AppendTag(const Tag &tag, std::string &out) {
  out += '<';
  out += tag.name;
  for (const Attribute &a : tag.attributes) {
    out += ' ';
    out += a.name;
    if (!a.hasValue) continue;
    out += "=\"";
    for (char c : a.value) {
      if (c == '"') {
        out += "&quot;";
      } else {
        out.push_back(c);
      }
    }
    out += '"';
  }
  if (tag.selfClosing) out += " /";
  out += '>';
}

/* What stands for an image that is not shown: its alt text, and its address behind a
 * disclosure the reader opens (a <details> needs no script). */
std::string Placeholder(const Tag &img) {
  const Attribute *alt = Find(img, "alt");
  const Attribute *src = Find(img, "src");
  std::string label = "Remote image not loaded";
  if (alt != nullptr && !alt->value.empty()) label += ": " + HtmlEscape(alt->value);
  std::string out =
      "<details class=\"mboxfilter-remote-image\" style=\"display:inline-block;border:1px dashed "
      "#999;padding:2px 6px;font:12px sans-serif;color:#555;max-width:100%\"><summary "
      "style=\"cursor:pointer\">" +
      label + " (show its address)</summary><code style=\"word-break:break-all\">" +
      HtmlEscape(src != nullptr ? DecodeReferences(src->value) : "(no address)") +
      "</code></details>";
  return out;
}

/* Style text with every url() that is not a data: address made "none", and @import rules made
 * an unknown rule (which style sheets pass over), so that no style asks for anything. */
std::string QuietStyle(const std::string &css) {
  std::string out;
  out.reserve(css.size());
  size_t i = 0;
  while (i < css.size()) {
    if (strncasecmp(css.c_str() + i, "@import", 7) == 0) {
      out += "@x-import";
      i += 7;
      continue;
    }
    if (strncasecmp(css.c_str() + i, "url(", 4) != 0) {
      out.push_back(css[i++]);
      continue;
    }
    size_t j = i + 4;
    char quote = 0;
    while (j < css.size() && (quote != 0 || css[j] != ')')) {
      if (quote != 0 && css[j] == quote) {
        quote = 0;
      } else if (quote == 0 && (css[j] == '"' || css[j] == '\'')) {
        quote = css[j];
      }
      ++j;
    }
    std::string value = css.substr(i + 4, j - i - 4);
    std::string inner;
    for (char c : value) {
      if (c != '"' && c != '\'') inner.push_back(c);
    }
    if (Scheme(inner) == "data") {
      out.append(css, i, j + 1 - i);
    } else {
      out += "none";
    }
    i = j < css.size() ? j + 1 : j;
  }
  return out;
}

bool IsRawTextElement(const std::string &name) {
  return name == "script" || name == "style" || name == "noscript" || name == "textarea" ||
         name == "title" || name == "xmp" || name == "iframe" || name == "noembed" ||
         name == "noframes";
}

/* Elements dropped with everything in them. */
bool IsDroppedElement(const std::string &name) {
  return name == "script" || name == "noscript" || name == "iframe" || name == "object" ||
         name == "embed" || name == "frameset" || name == "frame" || name == "applet";
}

/* Where the raw text of element name that starts at from ends: the start of its end tag. */
size_t RawTextEnd(const std::string &html, size_t from, const std::string &name) {
  for (size_t i = html.find("</", from); i != std::string::npos; i = html.find("</", i + 2)) {
    if (strncasecmp(html.c_str() + i + 2, name.c_str(), name.size()) != 0) continue;
    char after = i + 2 + name.size() < html.size() ? html[i + 2 + name.size()] : '>';
    if (IsSpace(after) || after == '>' || after == '/') return i;
  }
  return html.size();
}

}  // namespace

std::string HtmlEscape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string ShowableHtml(const std::string &html, const std::vector<InlinePart> &inlined,
                         int *remoteImages) {
  *remoteImages = 0;
  // Links open in a new tab, outside the frame; the frame's own base address stays the page's.
  std::string out = "<!DOCTYPE html><meta charset=\"utf-8\"><base target=\"_blank\">";
  out.reserve(html.size() + 256);
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string::npos) lt = html.size();
    out.append(html, i, lt - i);
    i = lt;
    if (i >= html.size()) break;
    if (html.compare(i, 4, "<!--") == 0) {
      size_t close = html.find("-->", i + 4);
      i = close == std::string::npos ? html.size() : close + 3;
      continue;
    }
    bool startsTag = i + 1 < html.size() && (isalpha(static_cast<unsigned char>(html[i + 1])) ||
                                             (html[i + 1] == '/' && i + 2 < html.size() &&
                                              isalpha(static_cast<unsigned char>(html[i + 2]))));
    if (!startsTag) {
      // "<!doctype", "<?xml", a lone '<': kept as text ("<!" and "<?" open bogus comments).
      if (i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?')) {
        size_t close = html.find('>', i);
        i = close == std::string::npos ? html.size() : close + 1;
      } else {
        out += "&lt;";
        ++i;
      }
      continue;
    }
    Tag tag;
    size_t after = ReadTag(html, i, &tag);
    i = after;
    if (tag.end) {
      if (!IsDroppedElement(tag.name) && tag.name != "base" && tag.name != "link") {
        out += "</" + tag.name + ">";
      }
      continue;
    }
    if (IsDroppedElement(tag.name)) {
      if (IsRawTextElement(tag.name)) {
        i = RawTextEnd(html, i, tag.name);
      }
      continue;
    }
    if (tag.name == "base" || tag.name == "link") continue;
    if (tag.name == "meta") {
      const Attribute *equiv = Find(tag, "http-equiv");
      if (equiv != nullptr) continue;
    }
    std::vector<Attribute> kept;
    for (Attribute &a : tag.attributes) {
      if (a.name.compare(0, 2, "on") == 0) continue;
      if (a.name == "srcset" || a.name == "formaction" || a.name == "action") continue;
      if ((a.name == "background" || a.name == "poster" || a.name == "lowsrc" ||
           a.name == "dynsrc") &&
          Scheme(a.value) != "data") {
        continue;
      }
      bool isLink = tag.name == "a" || tag.name == "area";
      if ((a.name == "href" || a.name == "xlink:href") &&
          (Scheme(a.value) == "javascript" || (!isLink && Scheme(a.value) != "data"))) {
        // Besides links, what takes an href (SVG's image, use, feImage) would fetch it.
        continue;
      }
      if (a.name == "data" || (a.name == "src" && tag.name != "img" && tag.name != "input")) {
        if (Scheme(a.value) != "data") continue;
      }
      if (a.name == "style") a.value = QuietStyle(a.value);
      kept.push_back(std::move(a));
    }
    tag.attributes = std::move(kept);
    if (tag.name == "img" || (tag.name == "input" && Find(tag, "src") != nullptr)) {
      Attribute *src = nullptr;
      for (Attribute &a : tag.attributes) {
        if (a.name == "src") src = &a;
      }
      std::string scheme = src != nullptr ? Scheme(src->value) : "";
      std::string data = scheme == "cid" ? CidData(src->value, inlined) : "";
      if (src == nullptr) {
        // An image without an address shows nothing and fetches nothing.
      } else if (scheme == "data") {
      } else if (!data.empty()) {
        src->value = data;
      } else {
        ++*remoteImages;
        out += Placeholder(tag);
        continue;
      }
    }
    AppendTag(tag, out);
    if (IsRawTextElement(tag.name)) {
      // The text of a style or title element is not markup: copied up to its end tag.
      size_t end = RawTextEnd(html, i, tag.name);
      std::string text = html.substr(i, end - i);
      out += tag.name == "style" ? QuietStyle(text) : text;
      i = end;
    }
  }
  return out;
}

}  // namespace tool
