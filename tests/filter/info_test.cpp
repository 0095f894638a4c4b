/* The information queries, through the loaded shared object. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "harness/loader.h"
#include "tests/support/host_test.h"

namespace {

class Info : public HostTest {};

/* The result and the bytes written, found by asking twice over two different fillings. */
std::string InfoRendering(const harness::Filter &f, uint16_t query) {
  uint8_t first[32], second[32];
  std::memset(first, 0xCC, sizeof first);
  std::memset(second, 0x33, sizeof second);
  int32_t r1 = f.GetInfo(first, query);
  int32_t r2 = f.GetInfo(second, query);
  if (r1 != r2) return "unstable result";
  size_t written = 0;
  for (size_t i = 0; i < sizeof first; i++) {
    if (first[i] != 0xCC || second[i] != 0x33) written = i + 1;
  }
  std::string out = std::to_string(r1) + " [";
  for (size_t i = 0; i < written; i++) {
    if (first[i] != second[i]) return "byte " + std::to_string(i) + " not written";
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02x", i ? " " : "", first[i]);
    out += hex;
  }
  return out + "]";
}

}  // namespace

// Every fixed answer with its width and byte order; a query outside 1..13 that writes or
// answers; a 32-bit answer written as 16 bits or the other way round.
TEST_F(Info, FixedAnswers) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  struct Case {
    uint16_t query;
    const char *expected;
  } cases[] = {
      {0, "0 []"},       {1, "1 [10 00]"},  {2, "1 [b8 00]"},        {3, "1 [08 01]"},
      {4, "1 [90 01]"},  {5, "1 [b8 01]"},  {6, "1 [01 00]"},        {7, "1 [19 07]"},
      {10, "1 [10 00]"}, {11, "1 [00 00]"}, {12, "1 [78 56 34 12]"}, {13, "1 [00 00 00 00]"},
      {14, "0 []"},      {0x100, "0 []"},   {0xFFFF, "0 []"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("query " + std::to_string(c.query));
    EXPECT_EQ(InfoRendering(*f, c.query), c.expected);
  }
  // The table hands out the same function as the exported name.
  EXPECT_EQ(reinterpret_cast<uint64_t>(f->VwGetInfo), f->slots[ENTRY_GET_INFO]);
}

// The build stamp: the compiler's date and time forms, each with exactly one NUL after it.
TEST_F(Info, BuildDateAndTime) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  char area[16];
  std::memset(area, 'x', sizeof area);
  ASSERT_EQ(f->GetInfo(area, 8), 1);
  EXPECT_EQ(area[11], '\0');
  EXPECT_EQ(area[12], 'x');
  EXPECT_TRUE(std::regex_match(std::string(area, 11),
                               std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                          "[ 123][0-9] [0-9]{4}")))
      << area;
  std::memset(area, 'x', sizeof area);
  ASSERT_EQ(f->GetInfo(area, 9), 1);
  EXPECT_EQ(area[8], '\0');
  EXPECT_EQ(area[9], 'x');
  EXPECT_TRUE(
      std::regex_match(std::string(area, 8), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << area;
}
