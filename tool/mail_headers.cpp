/* Header fields split from a header block and decoded through GMime. */
#include "tool/mail_headers.h"

#include <gmime/gmime.h>
#include <strings.h>

#include <mutex>
#include <set>
#include <vector>

namespace tool {

namespace {

std::once_flag gMimeOnce;

std::string Trim(const std::string &s) {
  size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

/* Where the line at pos ends (the index of its terminator) and where the next begins. */
void LineAt(const std::string &s, size_t pos, size_t *end, size_t *next) {
  size_t e = s.find_first_of("\r\n", pos);
  if (e == std::string::npos) {
    *end = *next = s.size();
    return;
  }
  *end = e;
  *next = (s[e] == '\r' && e + 1 < s.size() && s[e + 1] == '\n') ? e + 2 : e + 1;
}

/* A field name: printable ASCII but the colon; blanks may stand before the colon (the obsolete
 * form "Subject :"). npos when the line does not begin with one. */
size_t ColonOfName(const std::string &s, size_t start, size_t end) {
  size_t i = start;
  while (i < end && s[i] > 32 && s[i] < 127 && s[i] != ':') ++i;
  if (i == start) return std::string::npos;
  while (i < end && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i < end && s[i] == ':' ? i : std::string::npos;
}

}  // namespace

void MimeInit() {
  std::call_once(gMimeOnce, [] {
    g_mime_init();
    // The fallback for raw 8-bit text is used by every message that has any.
    KeepCharsetLoaded("windows-1252");
  });
}

void KeepCharsetLoaded(const std::string &name) {
  // Never destroyed, so that the converters stay reachable (and loaded) until the very end.
  static std::mutex *m = new std::mutex;
  static std::set<std::string> *kept = new std::set<std::string>;
  static std::vector<iconv_t> *open = new std::vector<iconv_t>;
  const size_t kMaxKept = 256;
  if (name.empty() || name.size() > 64) return;
  std::string key = name;
  for (char &c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> lock(*m);
  if (kept->size() >= kMaxKept || !kept->insert(key).second) return;
  // Opened once and never closed: it only holds the module in memory.
  iconv_t cd = g_mime_iconv_open("UTF-8", key.c_str());
  if (cd != reinterpret_cast<iconv_t>(-1)) open->push_back(cd);
}

namespace {

/* The character sets named by the encoded words of a raw value ("=?KOI8-R?B?...?="). */
void KeepEncodedWordCharsets(const std::string &raw) {
  for (size_t at = raw.find("=?"); at != std::string::npos; at = raw.find("=?", at + 2)) {
    size_t end = raw.find('?', at + 2);
    if (end == std::string::npos) return;
    std::string name = raw.substr(at + 2, end - at - 2);
    size_t star = name.find('*'); /* RFC 2231 language: "utf-8*en" */
    if (star != std::string::npos) name.resize(star);
    KeepCharsetLoaded(name);
  }
}

}  // namespace

MailHeaders::MailHeaders() { MimeInit(); }

MailHeaders::~MailHeaders() {
  if (options_ != nullptr) g_mime_parser_options_free(options_);
}

void MailHeaders::Parse(const std::string &block) {
  fields_.clear();
  charset_.clear();
  size_t pos = 0;
  bool inField = false;
  while (pos < block.size()) {
    size_t end, next;
    LineAt(block, pos, &end, &next);
    if (end == pos) break; /* the empty line that ends the block */
    if ((block[pos] == ' ' || block[pos] == '\t') && inField) {
      fields_.back().rawValue += "\n" + block.substr(pos, end - pos);
    } else {
      size_t colon = ColonOfName(block, pos, end);
      inField = colon != std::string::npos;
      if (inField) {
        size_t nameEnd = pos;
        while (nameEnd < colon && block[nameEnd] > 32) ++nameEnd;
        fields_.push_back(
            {block.substr(pos, nameEnd - pos), block.substr(colon + 1, end - colon - 1)});
      }
    }
    pos = next;
  }

  // Raw 8-bit text is read in the declared set first, then as UTF-8, then as Windows-1252.
  std::string contentType;
  for (const Field &f : fields_) {
    if (strcasecmp(f.name.c_str(), "Content-Type") == 0) contentType = f.rawValue;
  }
  if (!contentType.empty()) {
    GMimeContentType *ct = g_mime_content_type_parse(nullptr, contentType.c_str());
    if (ct != nullptr) {
      const char *cs = g_mime_content_type_get_parameter(ct, "charset");
      if (cs != nullptr) charset_ = cs;
      KeepCharsetLoaded(charset_);
      g_object_unref(ct);
    }
  }
  if (options_ != nullptr) g_mime_parser_options_free(options_);
  options_ = g_mime_parser_options_new();
  const char *fallback[4] = {nullptr, nullptr, nullptr, nullptr};
  int n = 0;
  if (!charset_.empty()) fallback[n++] = charset_.c_str();
  fallback[n++] = "UTF-8";
  fallback[n++] = "windows-1252";
  g_mime_parser_options_set_fallback_charsets(options_, fallback);
}

std::string MailHeaders::Decode(const std::string &rawValue) const {
  KeepEncodedWordCharsets(rawValue);
  char *unfolded = g_mime_utils_header_unfold(rawValue.c_str());
  char *decoded = g_mime_utils_header_decode_text(options_, unfolded ? unfolded : "");
  std::string value = Trim(decoded ? decoded : "");
  g_free(decoded);
  g_free(unfolded);
  // GMime hands back UTF-8; make sure of it before a regular expression or JSON sees it.
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    char *valid = g_utf8_make_valid(value.data(), static_cast<gssize>(value.size()));
    value = valid;
    g_free(valid);
  }
  return value;
}

bool MailHeaders::Has(const char *name) const {
  for (const Field &f : fields_) {
    if (strcasecmp(f.name.c_str(), name) == 0) return true;
  }
  return false;
}

bool MailHeaders::Text(const char *name, std::string *value) const {
  for (const Field &f : fields_) {
    if (strcasecmp(f.name.c_str(), name) != 0) continue;
    *value = Decode(f.rawValue);
    return true;
  }
  return false;
}

std::vector<std::string> MailHeaders::AllText(const char *name) const {
  std::vector<std::string> values;
  for (const Field &f : fields_) {
    if (strcasecmp(f.name.c_str(), name) == 0) values.push_back(Decode(f.rawValue));
  }
  return values;
}

bool MailHeaders::Addresses(const char *name, std::string *value) const {
  bool found = false;
  value->clear();
  for (const Field &f : fields_) {
    if (strcasecmp(f.name.c_str(), name) != 0) continue;
    found = true;
    std::string shown;
    KeepEncodedWordCharsets(f.rawValue);
    InternetAddressList *list = internet_address_list_parse(options_, f.rawValue.c_str());
    if (list != nullptr && internet_address_list_length(list) > 0) {
      char *text = internet_address_list_to_string(list, nullptr, FALSE);
      shown = Trim(text ? text : "");
      g_free(text);
    }
    if (list != nullptr) g_object_unref(list);
    if (shown.empty() || !g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr))
      shown = Decode(f.rawValue);
    if (shown.empty()) continue;
    if (!value->empty()) *value += ", ";
    *value += shown;
  }
  return found;
}

std::vector<std::string> MailHeaders::Labels() const {
  std::vector<std::string> labels;
  for (const std::string &text : AllText("X-Gmail-Labels")) {
    std::string label;
    bool quoted = false;
    auto flush = [&] {
      std::string t = Trim(label);
      if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
      if (!t.empty()) labels.push_back(t);
      label.clear();
    };
    for (char c : text) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) {
        flush();
        continue;
      }
      label.push_back(c);
    }
    flush();
  }
  return labels;
}

size_t BodyStart(const std::string &message) {
  size_t body = message.find("\n\n");
  size_t bodyCrLf = message.find("\r\n\r\n");
  if (bodyCrLf != std::string::npos && (body == std::string::npos || bodyCrLf < body)) {
    return bodyCrLf + 4;
  }
  return body != std::string::npos ? body + 2 : std::string::npos;
}

}  // namespace tool
