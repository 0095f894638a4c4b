/* mboxfilter info: the loaded filter as the host sees it. Its exported identity, the answers
 * to the information queries, and the decoder the tool reads each character set with. */
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "harness/charset.h"
#include "tool/commands.h"

namespace tool {

namespace {

/* The path, the identifier and description from MboxOverlayId, and the version text. */
void AppendIdentity(const Library &lib, std::string &out) {
  out += "library      " + lib.filter.path + "\n";
  if (lib.filter.MboxOverlayId != nullptr) {
    uint16_t id;
    std::memcpy(&id, lib.filter.MboxOverlayId, 2);
    char text[35] = {};
    std::memcpy(text, lib.filter.MboxOverlayId + 2, 34);
    char buf[160];
    snprintf(buf, sizeof buf, "filter id    0x%04X\ndescription  %s\n", id, text);
    out += buf;
  } else {
    out += "filter id    (MboxOverlayId not exported)\n";
  }
  out += std::string("version      ") + (lib.versionText ? lib.versionText : "(not found)") + "\n";
}

enum QueryKind { QUERY_U16, QUERY_U32, QUERY_TEXT };

struct Query {
  uint16_t number;
  const char *meaning;
  QueryKind kind;
};

const Query kQueries[] = {
    {1, "save data size", QUERY_U16},
    {2, "", QUERY_U16},
    {3, "MboxInit size", QUERY_U16},
    {4, "", QUERY_U16},
    {5, "", QUERY_U16},
    {6, "", QUERY_U16},
    {7, "filter id", QUERY_U16},
    {8, "build date", QUERY_TEXT},
    {9, "build time", QUERY_TEXT},
    {10, "", QUERY_U16},
    {11, "", QUERY_U16},
    {12, "", QUERY_U32},
    {13, "", QUERY_U32},
};

/* The answer the filter wrote into the area, shown as its query's kind. */
std::string QueryValue(const Query &q, unsigned char (&area)[64]) {
  char buf[32];
  if (q.kind == QUERY_U16) {
    uint16_t v;
    std::memcpy(&v, area, 2);
    snprintf(buf, sizeof buf, q.number == 7 ? "0x%04X" : "%u", v);
    return buf;
  }
  if (q.kind == QUERY_U32) {
    uint32_t v;
    std::memcpy(&v, area, 4);
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
  }
  area[sizeof area - 1] = 0;
  return reinterpret_cast<const char *>(area);
}

/* The information queries, as the host asks them: a zeroed area, the answer, what it wrote. */
void AppendQueries(const Library &lib, std::string &out) {
  out += "queries\n";
  for (const Query &q : kQueries) {
    unsigned char area[64] = {};
    int32_t answered = lib.filter.GetInfo(area, q.number);
    std::string value = answered ? QueryValue(q, area) : "(not answered)";
    char buf[160];
    snprintf(buf, sizeof buf, "  %2u  %-16s %s", q.number, value.c_str(), q.meaning);
    std::string row = buf;
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + "\n";
  }
}

/* The character sets the host reads, with the decoder each is read with. */
void AppendCharsets(std::string &out) {
  static const uint32_t kCodes[] = {
      0x14B00000, 0x000B000B, 0x000B000C, 0x14E20100, 0x14E30100, 0x14E40100, 0x14E50100,
      0x14E60100, 0x14E70100, 0x14E80100, 0x14E90100, 0x80020100, 0x80010100, 0x80040100,
      0x80030100, 0x80050100, 0x800A0100, 0x80060100, 0x80090100, 0x80000100, 0x00080101,
      0x00080102, 0x00080103, 0x00080104, 0x00080109, 0x00080105, 0x00080106, 0x00080107,
      0x00080108, 0x436E0100, 0x000B000D, 0x13A40000, 0x13A80000, 0x13B50000, 0x13B60000,
      0x13620100, 0x201A0100, 0x10000100, 0x000A0102,
  };
  out += "charsets\n";
  for (uint32_t code : kCodes) {
    char buf[160];
    snprintf(buf, sizeof buf, "  0x%08X  %s\n", code, harness::CharsetDecoderName(code));
    out += buf;
  }
}

}  // namespace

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
