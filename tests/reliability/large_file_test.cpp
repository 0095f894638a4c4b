/* A sparse mailbox past 4 GiB: messages before and after the 4 GiB mark, the gap between them
 * passed over by a Content-Length, read through both positioning widths. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/document_run.h"
#include "harness/io.h"
#include "harness/recorder.h"
#include "input/reader.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/host_test.h"

namespace {

constexpr uint64_t k4GiB = uint64_t(1) << 32;

const std::string kFirst =
    "From a@b Mon Jan  1 00:00:00 2000\nSubject: before the mark\n\nbody one\n\n";
const std::string kSecondHead =
    "From c@d Mon Jan  1 00:00:01 2000\nSubject: across the mark\nContent-Length: 4294967295\n\n";
const std::string kThirdSeparator = "From e@f Mon Jan  1 00:00:02 2000\n";
const std::string kThird = "Subject: after the mark\n\nbody three\n>From quoted\n\n";
const std::string kFourthSeparator = "From g@h Mon Jan  1 00:00:03 2000\n";
const std::string kFourth = "Subject: last\n\nbody four\n";

/* The mailbox: the first two messages at the start; the second's body is a hole of zeros that
 * its Content-Length passes over, so the third message begins 4 GiB - 1 bytes after that body
 * began, past the mark. */
class LargeFile : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    filter_ = TestFilter();
    ASSERT_NE(filter_, nullptr);
    path_ = (std::filesystem::temp_directory_path() /
             ("mbox_large_" + std::to_string(getpid()) + ".mbox"))
                .string();
    int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    std::string head = kFirst + kSecondHead;
    third_ = head.size() + 0xFFFFFFFFull;
    std::string tail = kThirdSeparator + kThird + kFourthSeparator + kFourth;
    bool ok = pwrite(fd, head.data(), head.size(), 0) == (ssize_t)head.size() &&
              pwrite(fd, tail.data(), tail.size(), (off_t)third_) == (ssize_t)tail.size();
    close(fd);
    if (!ok) GTEST_SKIP() << "no sparse file past 4 GiB here";
    size_ = third_ + tail.size();
    ASSERT_GT(third_, k4GiB);
  }
  void TearDown() override {
    if (!path_.empty()) std::filesystem::remove(path_);
    HostTest::TearDown();
  }

  harness::RunOutcome Scan(bool only32, harness::Recorder &rec) {
    harness::IoKnobs knobs;
    knobs.only32 = only32;
    harness::FileIo input(path_, knobs);
    EXPECT_TRUE(input.Ok()) << input.Error();
    harness::RunOptions o;
    // Stop for now after the third record, so the resume position lies past the mark too.
    o.breakAnswer = [](uint64_t n) { return n == 2 ? 1 : 0; };
    o.saveRestore = true;
    // The second message's body is 4 GiB of one line of zeros: not copied here.
    o.extractWhich = [](uint32_t n) { return n != 1; };
    return harness::RunDocument(*filter_, input, rec, o);
  }

  const harness::Filter *filter_ = nullptr;
  std::string path_;
  uint64_t third_ = 0, size_ = 0;
};

std::string RefLine(uint64_t offset) {
  return "ref 16 0 " + std::to_string(offset >> 32) + " " + std::to_string(offset & 0xFFFFFFFF);
}

const harness::RunExtraction *Find(const harness::RunOutcome &o, uint32_t n, bool byReference) {
  for (const harness::RunExtraction &x : o.extractions)
    if (x.number == n && x.byReference == byReference && !x.betweenScans) return &x;
  return nullptr;
}

// Catches offsets or references cut to 32 bits, and a resume or an extraction that lands
// 4 GiB away from the message it names.
TEST_F(LargeFile, SixtyFourBitPathIndexesAndExtractsPastTheMark) {
  harness::Recorder rec;
  harness::RunOutcome o = Scan(false, rec);
  ASSERT_TRUE(o.mailboxEnded);
  ASSERT_EQ(o.messageCount, 4u);
  EXPECT_EQ(o.scans, 2u);
  uint64_t fourth = third_ + kThirdSeparator.size() + kThird.size() + kFourthSeparator.size();
  std::vector<uint64_t> refs = {kFirst.find('\n') + 1, kFirst.size() + kSecondHead.find('\n') + 1,
                                third_ + kThirdSeparator.size(), fourth};
  EXPECT_EQ(o.refOffsets, refs);
  std::string trace = reliability::Joined(o.trace);
  EXPECT_NE(trace.find(RefLine(refs[2]) + "\n"), std::string::npos);
  EXPECT_NE(trace.find("chars after the mark\n"), std::string::npos);
  EXPECT_NE(trace.find("chars last\n"), std::string::npos);

  const std::string want[] = {"Subject: before the mark\n\nbody one\n", "",
                              "Subject: after the mark\n\nbody three\nFrom quoted\n",
                              "Subject: last\n\nbody four\n"};
  for (uint32_t n : {0u, 2u, 3u}) {
    SCOPED_TRACE("message " + std::to_string(n));
    for (bool byReference : {false, true}) {
      const harness::RunExtraction *x = Find(o, n, byReference);
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(x->result, 0);
      EXPECT_EQ(x->bytes, want[n]);
    }
  }
}

// Catches a 32-bit host driven into an endless re-reading of the file's start, or a crash, when
// the data goes on past what 32-bit positions can name: the scan ends at the last 32-bit offset.
TEST_F(LargeFile, ThirtyTwoBitPathEndsTheDataAtTheLastNameableOffset) {
  harness::Recorder rec;
  harness::RunOutcome o = Scan(true, rec);
  EXPECT_TRUE(o.mailboxEnded);
  EXPECT_FALSE(o.stalled);
  ASSERT_EQ(o.messageCount, 2u);
  std::vector<uint64_t> refs = {kFirst.find('\n') + 1, kFirst.size() + kSecondHead.find('\n') + 1};
  EXPECT_EQ(o.refOffsets, refs);
  for (bool byReference : {false, true}) {
    const harness::RunExtraction *x = Find(o, 0, byReference);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->bytes, "Subject: before the mark\n\nbody one\n");
  }
}

// Catches 32-bit positions that leave 0 to 2^32 - 1: an absolute target keeps its low 32 bits,
// a forward step stops at the last offset, and no byte past it is read.
TEST_F(LargeFile, ThirtyTwoBitPositionsStayBelowFourGiB) {
  for (bool only32 : {false, true}) {
    SCOPED_TRACE(only32 ? "32-bit" : "64-bit");
    harness::IoKnobs knobs;
    knobs.only32 = only32;
    harness::FileIo input(path_, knobs);
    ASSERT_TRUE(input.Ok());
    std::vector<u8> buffer(4096);
    MboxReader reader;
    ReaderInit(&reader, input.Io(), buffer.data(), (u32)buffer.size());

    // Just past the mark: a zero of the hole, or on the 32-bit path the low 32 bits, offset 5.
    ReaderSeek(&reader, (i64)(k4GiB + 5), READER_FROM_START);
    EXPECT_EQ(ReaderPos(&reader), only32 ? 5 : k4GiB + 5);
    EXPECT_EQ(ReaderGetByte(&reader), only32 ? (u8)kFirst[5] : 0);
    if (!only32) {
      ReaderSeek(&reader, (i64)(third_ + 5), READER_FROM_START);  // the 'e' of "From e@f"
      EXPECT_EQ(ReaderGetByte(&reader), 'e');
    }

    ReaderSeek(&reader, 0xFFFFFFFE, READER_FROM_START);
    EXPECT_EQ(ReaderGetByte(&reader), 0);
    EXPECT_EQ(ReaderPos(&reader), 0xFFFFFFFFu);
    EXPECT_EQ(ReaderGetByte(&reader), only32 ? -1 : 0);

    ReaderSeek(&reader, 16, READER_FROM_START);
    ReaderSeek(&reader, 0xFFFFFFF0, READER_FROM_HERE);
    EXPECT_EQ(ReaderPos(&reader), only32 ? 0xFFFFFFFFu : 0x100000000u);
    ReaderSeek(&reader, 0, READER_FROM_END);
    EXPECT_EQ(ReaderPos(&reader), only32 ? size_ - k4GiB : size_);
  }
}

}  // namespace
