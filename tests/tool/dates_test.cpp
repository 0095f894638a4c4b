/* Dates: the ISO bounds the options take, message dates, and the ISO text list shows. */
#include "tool/dates.h"

#include <gtest/gtest.h>

namespace {

// A bound without a zone is read as UTC, and a zone's offset is subtracted: 12:00+01:00 is
// 1709294400 - 3600 = 1709290800, while -0530 adds 19800. The rejected rows demand two-digit
// months, minutes after an hour, no trailing text and a day that exists in that year.
TEST(Dates, IsoBounds) {
  struct Case {
    const char *text;
    bool ok;
    int64_t seconds;
  };
  const Case cases[] = {
      {"1970-01-01", true, 0},
      {"2024-03-01", true, 1709251200},
      {"2024-03-01T12:00", true, 1709294400},
      {"2024-03-01 12:00:30", true, 1709294430},
      {"2024-03-01T12:00Z", true, 1709294400},
      {"2024-03-01T12:00+01:00", true, 1709290800},
      {"2024-03-01T12:00-0530", true, 1709314200},
      {"2024-02-29", true, 1709164800},
      {"2023-02-29", false, 0},
      {"2024-13-01", false, 0},
      {"2024-03-01T25:00", false, 0},
      {"2024-3-1", false, 0},
      {"2024-03-01T12", false, 0},
      {"2024-03-01x", false, 0},
      {"", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at -1 so that a parse returning true without storing a result fails the epoch row,
    // whose answer is 0.
    int64_t s = -1;
    EXPECT_EQ(tool::ParseIsoBound(c.text, &s), c.ok);
    if (c.ok) {
      EXPECT_EQ(s, c.seconds);
    }
  }
}

TEST(Dates, MessageDatesAndTheirIsoText) {
  struct Case {
    const char *text;
    const char *iso; /* null: does not parse */
  };
  const Case cases[] = {
      {"Mon, 06 Jan 2025 09:15:00 +0000", "2025-01-06T09:15:00Z"},
      {"Mon, 6 Jan 2025 12:02:13 +0100", "2025-01-06T12:02:13+01:00"},
      {"Tue, 31 Dec 2024 23:59:59 -0800 (PST)", "2024-12-31T23:59:59-08:00"},
      {"Mon Jan  6 09:15:00 2025", "2025-01-06T09:15:00Z"},
      {"garbage", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    tool::MessageTime t;
    bool ok = tool::ParseMessageDate(c.text, &t);
    EXPECT_EQ(ok, c.iso != nullptr);
    // A null iso cannot be compared with a string; a wrong ok is already reported above.
    if (ok && c.iso) {
      EXPECT_EQ(tool::FormatIsoTime(t), c.iso);
    }
  }
}

TEST(Dates, IsoTextAroundTheEpochAndLeapDays) {
  struct Case {
    int64_t seconds;
    // In minutes, positive east of UTC: -60 shows midnight of 29 February as 23:00 on the 28th.
    int offset;
    const char *iso;
  };
  // Second -1 needs its day rounded down, not towards zero, to land in 1969.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},          {-1, 0, "1969-12-31T23:59:59Z"},
      {1709164800, 0, "2024-02-29T00:00:00Z"}, {1709164800, -60, "2024-02-28T23:00:00-01:00"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(tool::FormatIsoTime({c.seconds, c.offset}), c.iso);
  }
}

}  // namespace
