/* Inputs the fuzzers found that once went wrong, each kept as the smallest mailbox that showed
 * it, driven through the loaded filter the way the host drives it. The inputs the fuzzers wrote
 * are also in fuzz/seeds/, where the replay tests run them. */
#include <gtest/gtest.h>

#include <string>

#include "harness/document_run.h"
#include "harness/io.h"
#include "harness/recorder.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/host_test.h"

namespace {

class Regression : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    filter_ = TestFilter();
    ASSERT_NE(filter_, nullptr);
  }

  harness::RunOutcome Scan(const std::string &box, harness::Recorder &rec) {
    harness::MemoryIo input(box);
    return harness::RunDocument(*filter_, input, rec, harness::RunOptions());
  }

  const harness::Filter *filter_ = nullptr;
};

// Pins the one sound header line that still does not fit after its growth. The line does not
// fit the first 256 bytes, and those bytes end in "?=" at its fold, so the first reading counts
// no blank there; the reading after the growth sees the whole text, which does not end in "?=",
// appends the blank and overflows by one. The outcome is the abort (461), the same from every
// version of the filter, and it must stay an abort that leaves nothing behind, not a crash or a
// loop.
// One byte more in the word moves the "?=" off the boundary and the same mailbox scans whole.
TEST_F(Regression, FoldWhoseStoredBytesEndAnEncodedWordAbortsAfterGrowing) {
  const std::string tail = "abc\n more\n\nbody\n";
  const std::string from = "From a@b Mon Jan  1 00:00:00 2000\n";
  std::string word = "=?x?q?" + std::string(239, 'a') + "?=";
  std::string subject = "Subject: " + word;
  ASSERT_EQ(subject.compare(254, 2, "?="), 0);  // where the first 256 bytes end
  {
    harness::Recorder rec;
    harness::RunOutcome o = Scan(from + subject + tail, rec);
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(o.abortedIn.compare(0, 5, "scan "), 0) << o.abortedIn;
    ASSERT_FALSE(o.trace.empty());
    EXPECT_EQ(o.trace.back(), "abort 461");
    EXPECT_EQ(o.messageCount, 1u);
  }
  {
    harness::Recorder rec;
    std::string longer = "Subject: =?x?q?" + std::string(240, 'a') + "?=";
    harness::RunOutcome o = Scan(from + longer + tail, rec);
    EXPECT_FALSE(o.aborted);
    EXPECT_TRUE(o.mailboxEnded);
    EXPECT_NE(reliability::Joined(o.trace).find("chars " + std::string(240, 'a') + "abc more\n"),
              std::string::npos)
        << reliability::Joined(o.trace);
  }
}

}  // namespace
