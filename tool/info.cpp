/* mboxfilter info: the loaded filter as the host sees it. Its exported identity, the answers
 * to the information queries, and the decoder the tool reads each character set with. */
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "harness/charset.h"
#include "host/filter_types.h"
#include "tool/commands.h"
#include "tool/escape.h"

namespace tool {

namespace {

/* The path, the identifier and description from MboxOverlayId, and the version text. */
void AppendIdentity(const Library &lib, std::string &out) {
  out += "library      " + TerminalText(lib.filter.path) + "\n";
  if (lib.filter.MboxOverlayId != nullptr) {
    uint16_t id;
    std::memcpy(&id, lib.filter.MboxOverlayId, 2);
    char text[35] = {};
    std::memcpy(text, lib.filter.MboxOverlayId + 2, 34);
    char buf[160];
    snprintf(buf, sizeof buf, "filter id    0x%04X\ndescription  ", id);
    out += buf + TerminalText(text) + "\n";
  } else {
    out += "filter id    (MboxOverlayId not exported)\n";
  }
  out += "version      " + ReadableFilterVersion(lib) + "\n";
}

enum QueryKind { QUERY_U16, QUERY_U32, QUERY_TEXT };

struct Query {
  uint16_t number;
  const char *name; /* as in host/filter_types.h */
  QueryKind kind;
  const char *meaning; /* what the answer is, where the host contract says so */
};

#define QUERY(name, kind, meaning) \
  { name, #name, kind, meaning }
const Query kQueries[] = {
    QUERY(INFO_SAVE_DATA_SIZE, QUERY_U16, "bytes of save data"),
    QUERY(INFO_FIXED_2, QUERY_U16, ""),
    QUERY(INFO_INIT_DATA_SIZE, QUERY_U16, "bytes of MboxInit"),
    QUERY(INFO_FIXED_4, QUERY_U16, ""),
    QUERY(INFO_FIXED_5, QUERY_U16, ""),
    QUERY(INFO_FIXED_6, QUERY_U16, ""),
    QUERY(INFO_FILTER_ID, QUERY_U16, "the filter's identifier"),
    QUERY(INFO_BUILD_DATE, QUERY_TEXT, "the day the filter was built"),
    QUERY(INFO_BUILD_TIME, QUERY_TEXT, "the time the filter was built"),
    QUERY(INFO_FIXED_10, QUERY_U16, ""),
    QUERY(INFO_FIXED_11, QUERY_U16, ""),
    QUERY(INFO_BYTE_ORDER, QUERY_U32, "0x12345678 when read in the host's byte order"),
    QUERY(INFO_RESERVED_13, QUERY_U32, ""),
};
#undef QUERY

/* The answer the filter wrote into the area, shown as its query's kind. */
std::string QueryValue(const Query &q, unsigned char (&area)[64]) {
  char buf[32];
  if (q.kind == QUERY_U16) {
    uint16_t v;
    std::memcpy(&v, area, 2);
    snprintf(buf, sizeof buf, q.number == INFO_FILTER_ID ? "0x%04X" : "%u", v);
    return buf;
  }
  if (q.kind == QUERY_U32) {
    uint32_t v;
    std::memcpy(&v, area, 4);
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
  }
  area[sizeof area - 1] = 0;
  return TerminalText(reinterpret_cast<const char *>(area));
}

/* The information queries, as the host asks them: a zeroed area, the answer, what it wrote.
 * Each line: number, name, answer, and what it means where that is known. */
void AppendQueries(const Library &lib, std::string &out) {
  out += "queries (number, name, answer, meaning)\n";
  for (const Query &q : kQueries) {
    unsigned char area[64] = {};
    int32_t answered = lib.filter.GetInfo(area, q.number);
    std::string value = answered ? QueryValue(q, area) : "(not answered)";
    char buf[200];
    snprintf(buf, sizeof buf, "  %2u  %-20s %-12s %s", q.number, q.name, value.c_str(), q.meaning);
    std::string row = buf;
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + "\n";
  }
}

/* The character sets the host reads, with the decoder each is read with. */
void AppendCharsets(std::string &out) {
  out += "charsets (code, name, how the tool reads it)\n";
  for (const harness::KnownCharset &c : harness::KnownCharsets()) {
    char buf[160];
    snprintf(buf, sizeof buf, "  0x%08X  %-22s %s\n", c.code, c.codeName, c.decoderName);
    out += buf;
  }
}

}  // namespace

std::string ReadableFilterVersion(const Library &lib) {
  if (lib.versionText == nullptr) return "(no version)";
  std::string text = TerminalText(lib.versionText);
  // Five dotted numbers: the release's three and the build's two.
  size_t dots[4], found = 0;
  for (size_t i = 0; i < text.size() && found <= 4; ++i) {
    if (text[i] == '.') {
      if (found == 4) return text;
      dots[found++] = i;
    } else if (text[i] < '0' || text[i] > '9') {
      return text;
    }
  }
  if (found != 4) return text;
  return text.substr(0, dots[2]) + ", build " + text.substr(dots[2] + 1);
}

int RunInfo(const Library &lib, const Options &) {
  std::string out;
  AppendIdentity(lib, out);
  AppendQueries(lib, out);
  AppendCharsets(out);
  if (!WriteAll(STDOUT_FILENO, out.data(), out.size())) {
    Report(ErrnoText("standard output", errno));
    return EXIT_RUNTIME;
  }
  return EXIT_OK;
}

}  // namespace tool
