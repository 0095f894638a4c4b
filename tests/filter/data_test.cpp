/* The exported data objects, through the loaded shared object: the identifier record, the
 * decoding tables and the version text, and that all of them are read-only. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/loader.h"
#include "tests/support/host_test.h"

namespace {

class ExportedData : public HostTest {};

std::string Hex(const uint8_t *bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    out += hex;
  }
  return out;
}

/* True when [address, address + size) lies in a mapping of this process without write access. */
bool IsReadOnly(const void *address, size_t size) {
  uintptr_t begin = reinterpret_cast<uintptr_t>(address), end = begin + size;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (begin >= lo && end <= hi) return perms[1] != 'w';
  }
  return false;
}

}  // namespace

// The identifier record: id little-endian, the description, zero padding to 36 bytes.
TEST_F(ExportedData, OverlayId) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  std::vector<uint8_t> expected = {0x19, 0x07};
  for (char c : std::string("xmbox(RFC-822 mailbox)")) expected.push_back(c);
  expected.resize(36, 0);
  EXPECT_EQ(Hex(f->MboxOverlayId, 36), Hex(expected.data(), 36));
}

// The three tables: a base64 value off by one, "=" given a value, a mask or length shifted by
// one position. Expected values are rebuilt here from the alphabet and the UTF-8 lead-byte forms.
TEST_F(ExportedData, DecodingTables) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  std::vector<uint8_t> expected(264, 0xFF);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); i++) expected[static_cast<uint8_t>(alphabet[i])] = i;
  const uint8_t masks[8] = {0x00, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};
  std::memcpy(&expected[128], masks, 8);
  for (int byte = 0x80; byte <= 0xFF; byte++) {
    int length = 0;
    if ((byte & 0xE0) == 0xC0) length = 2;
    if ((byte & 0xF0) == 0xE0) length = 3;
    if ((byte & 0xF8) == 0xF0) length = 4;
    if ((byte & 0xFC) == 0xF8) length = 5;
    if ((byte & 0xFE) == 0xFC) length = 6;
    expected[136 + byte - 0x80] = static_cast<uint8_t>(length);
  }
  for (size_t row = 0; row < 264; row += 8) {
    SCOPED_TRACE("offset " + std::to_string(row));
    EXPECT_EQ(Hex(f->MboxInit + row, 8), Hex(&expected[row], 8));
  }
  EXPECT_EQ(f->MboxInit[static_cast<uint8_t>('=')], 0xFF);
}

// The version pointer reads as an empty string; the marker and five dotted numbers follow.
TEST_F(ExportedData, VersionText) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  ASSERT_NE(f->version, nullptr);
  EXPECT_STREQ(f->version, "");
  std::string after(f->version + 1);
  EXPECT_TRUE(std::regex_match(after, std::regex("ZEP_VER=[0-9]+(\\.[0-9]+){4}"))) << after;
}

// Nothing exported can be written by a host that scribbles on it.
TEST_F(ExportedData, EverythingIsReadOnly) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  EXPECT_TRUE(IsReadOnly(f->MboxOverlayId, 36));
  EXPECT_TRUE(IsReadOnly(f->MboxInit, 264));
  EXPECT_TRUE(IsReadOnly(f->version, 1 + std::strlen(f->version + 1) + 1));
  void *pointer = ::dlsym(f->handle, "version");
  ASSERT_NE(pointer, nullptr);
  EXPECT_TRUE(IsReadOnly(pointer, sizeof(const char *)));
}
