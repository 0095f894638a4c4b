/* Inputs the fuzzers found that once went wrong, each kept as the smallest mailbox that showed
 * it, driven through the loaded filter the way the host drives it. The inputs the fuzzers wrote
 * are also in fuzz/seeds/, where the replay tests run them. */
#include <gtest/gtest.h>

#include <string>

#include "fuzz/document_run.h"
#include "harness/io.h"
#include "harness/recorder.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/host_test.h"

namespace {

class Regression : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::string error;
    filter_ = reliability::LoadedFilter(&error);
    ASSERT_NE(filter_, nullptr) << error;
  }

  docrun::Outcome Scan(const std::string &box, harness::Recorder &rec) {
    harness::MemoryIo input(box);
    return docrun::Run(filter_, input, rec, docrun::Options());
  }

  docrun::GetRtnsFn filter_ = nullptr;
};

// Catches a sound header line taken for memory that cannot be had. The line does not fit the
// first 256 bytes, and those bytes happen to end in "?=" at its fold, so the first reading
// counts no blank there; the reading after the growth sees the whole text, which does not end
// in "?=", appends the blank and overflows by one. The scan used to abort the document (461).
TEST_F(Regression, FoldWhoseStoredBytesEndAnEncodedWordStillFitsAfterGrowing) {
  std::string word = "=?x?q?" + std::string(239, 'a') + "?=";
  std::string subject = "Subject: " + word + "abc";
  ASSERT_EQ(subject.compare(254, 2, "?="), 0);  // where the first 256 bytes end
  std::string box = "From a@b Mon Jan  1 00:00:00 2000\n" + subject + "\n more\n\nbody\n";
  harness::Recorder rec;
  docrun::Outcome o = Scan(box, rec);
  EXPECT_FALSE(o.aborted);
  EXPECT_TRUE(o.mailboxEnded);
  EXPECT_EQ(o.messageCount, 1u);
  EXPECT_NE(reliability::Joined(o.trace).find("charset 0x14B00000\nchars " + std::string(239, 'a') +
                                              "abc more\n"),
            std::string::npos)
      << reliability::Joined(o.trace);
}

}  // namespace
