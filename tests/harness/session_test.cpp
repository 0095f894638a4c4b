/* The session driver against the loaded filter: the host's order of calls, resuming after
 * "stop for now", landing of the abort with a clean close, the extraction request as the
 * filter reads it, and documents on several threads at once. */
#include "harness/session.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/loader.h"
#include "harness/recorder.h"
#include "tests/support/host_test.h"

namespace {

using harness::ExtractCall;
using harness::IoKnobs;
using harness::MemoryIo;
using harness::Recorder;
using harness::SinkIo;

const char SEPARATOR1[] = "From a@b Mon Jan  1 00:00:00 2024\n";
const char MESSAGE1[] = "Subject: Hi\nFrom: x@y\n\nbody\n>From here\n\n";
const char SEPARATOR2[] = "From c@d Tue Jan  2 00:00:00 2024\n";
const char MESSAGE2[] = "Subject: Two\n\nsecond\n";

std::string Mailbox() { return std::string(SEPARATOR1) + MESSAGE1 + SEPARATOR2 + MESSAGE2; }

/* What the first message's copy holds: the quoted line loses one '>', and the blank line
 * before the next separator stays behind. */
const char MESSAGE1_COPY[] = "Subject: Hi\nFrom: x@y\n\nbody\nFrom here\n";

/* The answers given to end-of-record breaks do not belong to the records themselves. */
std::string WithoutAnswers(const std::string &trace) {
  return std::regex_replace(trace, std::regex("break 5 0 -> -?[0-9]+"), "break 5 0");
}

struct Scan {
  std::string trace;
  bool ended = false;
  uint64_t records = 0;
};

Scan ScanMailbox(const harness::Filter &f, const IoKnobs &knobs, std::vector<int32_t> answers) {
  Recorder rec;
  rec.breakAnswers = std::move(answers);
  MemoryIo io(Mailbox(), knobs);
  Scan scan;
  {
    harness::Session doc(f, io.Io(), rec);
    EXPECT_TRUE(doc.Open());
    scan.ended = doc.ScanAll();
  }
  scan.trace = rec.Trace();
  scan.records = rec.records;
  EXPECT_EQ(rec.badUserWords, 0u);
  return scan;
}

class Session : public HostTest {};

/* Catches a driver that does not Tell and Read again after "stop for now", or that stops
 * reading before the end-of-mailbox break; the records must not depend on the answers or on
 * the positioning width. */
TEST_F(Session, ScanResumesAfterStopForNow) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  Scan reference = ScanMailbox(*f, IoKnobs(), {});
  ASSERT_TRUE(reference.ended);
  ASSERT_EQ(reference.records, 2u);
  std::string records = WithoutAnswers(reference.trace);
  IoKnobs only32;
  only32.only32 = true;
  struct Case {
    const char *name;
    IoKnobs knobs;
    std::vector<int32_t> answers;
  };
  const Case cases[] = {
      {"stop after each", IoKnobs(), {7, 7}},
      {"stop with high bits", IoKnobs(), {0x10007, 0}},
      {"32-bit only", only32, {7, 0}},
      {"go on with high bits", IoKnobs(), {0x10000, 0x20000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scan scan = ScanMailbox(*f, c.knobs, c.answers);
    EXPECT_TRUE(scan.ended);
    EXPECT_EQ(WithoutAnswers(scan.trace), records);
  }
  // Answer 2 ends the mailbox after the first record.
  Scan ended = ScanMailbox(*f, IoKnobs(), {2});
  EXPECT_TRUE(ended.ended);
  std::string first = records.substr(0, records.find("break 5 0\n") + 10);
  EXPECT_EQ(WithoutAnswers(ended.trace), first + "break 2 0 -> 0\n");
}

/* The fault loop every filter test relies on: fail the n-th host memory operation, once and
 * from then on, until a run injects nothing. Each run must either finish or stop at the abort
 * (landing in Guarded, not returning into the filter), and then close with no handle left. */
TEST_F(Session, MemoryFaultsEndCleanly) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  std::string full = ScanMailbox(*f, IoKnobs(), {}).trace;
  for (bool persistent : {false, true}) {
    bool reachedCleanRun = false;
    for (uint64_t n = 1; n < 500 && !reachedCleanRun; n++) {
      SCOPED_TRACE((persistent ? "persistent " : "once ") + std::to_string(n));
      harness::MemoryReset();
      harness::MemoryFailAt(harness::FAULT_ALLOC | harness::FAULT_REALLOC | harness::FAULT_LOCK, n,
                            persistent);
      Recorder rec;
      MemoryIo io(Mailbox());
      SinkIo out;
      {
        harness::Session doc(*f, io.Io(), rec);
        if (doc.Open() && doc.ScanAll()) doc.ExtractNumber(0, out.Io());
      }
      uint64_t injected = harness::MemoryGetCounters().faultsInjected;
      if (rec.aborted) {
        EXPECT_EQ(rec.lines.back(), "abort 461");
        EXPECT_EQ(rec.abortCode, 461u);
      }
      EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
      EXPECT_TRUE(harness::MemoryProblems().empty());
      if (injected == 0) {
        EXPECT_EQ(rec.Trace(), full);
        EXPECT_EQ(out.written, MESSAGE1_COPY);
        reachedCleanRun = true;
      }
    }
    EXPECT_TRUE(reachedCleanRun);
  }
  harness::MemoryReset();
}

/* The same loop over the input object's reads, seeks and tells: the filter reads a failure as
 * the end of the data, so every run must still reach the end-of-mailbox break and close with
 * no handle left. */
TEST_F(Session, IoFaultsEndCleanly) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  struct Family {
    const char *name;
    uint64_t IoKnobs::*at;
  };
  const Family families[] = {{"read", &IoKnobs::failReadAt},
                             {"seek", &IoKnobs::failSeekAt},
                             {"tell", &IoKnobs::failTellAt}};
  for (const Family &family : families) {
    for (bool persistent : {false, true}) {
      bool reachedCleanRun = false;
      for (uint64_t n = 1; n < 200 && !reachedCleanRun; n++) {
        SCOPED_TRACE(std::string(family.name) + (persistent ? " persistent " : " once ") +
                     std::to_string(n));
        IoKnobs knobs;
        knobs.*family.at = n;
        knobs.failPersistent = persistent;
        Recorder rec;
        MemoryIo io(Mailbox(), knobs);
        SinkIo out;
        {
          harness::Session doc(*f, io.Io(), rec);
          ASSERT_TRUE(doc.Open());
          EXPECT_TRUE(doc.ScanAll(100));
          doc.ExtractNumber(0, out.Io());
        }
        EXPECT_FALSE(rec.aborted);
        EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
        reachedCleanRun = io.faultsInjected == 0;
      }
      EXPECT_TRUE(reachedCleanRun);
    }
  }
}

/* The request record as the filter reads it: flag bit 0 alone chooses by reference, the
 * number and the reference words sit at their offsets, the status word is written only for a
 * number out of range, and progress answers reach the filter. */
TEST_F(Session, ExtractionRequests) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  const uint64_t start1 = sizeof SEPARATOR1 - 1;
  struct Case {
    const char *name;
    ExtractCall call;
    int32_t result;
    uint16_t status;
    std::string bytes;
    IoKnobs sinkKnobs = IoKnobs();
  };
  auto number = [](uint32_t n, uint8_t otherFlags) {
    ExtractCall c;
    c.number = n;
    c.otherFlags = otherFlags;
    return c;
  };
  auto reference = [](uint64_t offset) {
    ExtractCall c;
    c.byReference = true;
    c.offset = offset;
    c.otherFlags = 0xFE;
    return c;
  };
  IoKnobs shortSecond;
  shortSecond.writeShortAt = 2;
  shortSecond.writeShortBytes = 3;
  ExtractCall cancel = number(0, 0);
  cancel.progress = [](int64_t) { return 7; };
  std::vector<Case> cases = {
      {"first by number", number(0, 0), 0, 0xA5A5, MESSAGE1_COPY},
      {"other flag bits ignored", number(1, 0xFE), 0, 0xA5A5, MESSAGE2},
      {"out of range", number(2, 0), 15, 2, ""},
      {"by reference", reference(start1), 0, 0xA5A5, MESSAGE1_COPY},
      {"reference above 4 GiB", reference((1ull << 32) + start1), 0, 0xA5A5, ""},
      {"cancelled by progress", cancel, 7, 0xA5A5, "Subject: Hi\n"},
      {"short second write", number(0, 0), 0, 0xA5A5, "Subject: Hi\nFro", shortSecond},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    MemoryIo io(Mailbox());
    SinkIo out(c.sinkKnobs);
    harness::Session doc(*f, io.Io(), rec);
    ASSERT_TRUE(doc.Open());
    ASSERT_TRUE(doc.ScanAll());
    c.call.output = out.Io();
    harness::ExtractResult r = doc.Extract(c.call);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(out.written, c.bytes);
  }
}

/* Progress reports are collected in order and end at the message's end. */
TEST_F(Session, ProgressIsRecorded) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  Recorder rec;
  MemoryIo io(Mailbox());
  SinkIo out;
  harness::Session doc(*f, io.Io(), rec);
  ASSERT_TRUE(doc.Open());
  ASSERT_TRUE(doc.ScanAll());
  ExtractCall call;
  call.output = out.Io();
  call.number = 1;
  call.withProgress = true;
  harness::ExtractResult r = doc.Extract(call);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(r.percents.size(), 3u);  // one per line written
  EXPECT_LT(r.percents[0], r.percents[1]);
  EXPECT_EQ(r.percents[2], 100);
}

/* A request that cannot be locked is the one abort of extraction: the driver must land, free
 * the request, and keep the document closable. */
TEST_F(Session, UnlockableRequestAborts) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  Recorder rec;
  MemoryIo io(Mailbox());
  SinkIo out;
  harness::Session doc(*f, io.Io(), rec);
  ASSERT_TRUE(doc.Open());
  ASSERT_TRUE(doc.ScanAll());
  harness::MemoryFailAt(harness::FAULT_LOCK, 1, false);
  harness::ExtractResult r = doc.ExtractNumber(0, out.Io());
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(rec.lines.back(), "abort 461");
  EXPECT_EQ(out.written, "");
  doc.Close();
}

/* The benchmarks scan one file after another in one instance: the stream closed alone must
 * leave the instance and reader ready for the next open, and an extraction into the caller's
 * request handle must leave that handle to the caller, unlocked. */
TEST_F(Session, NextFileInTheSameInstanceAndTheCallersRequest) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  std::string once = ScanMailbox(*f, IoKnobs(), {}).trace;
  Recorder rec;
  MemoryIo io(Mailbox());
  harness::Session doc(*f, io.Io(), rec);
  ASSERT_TRUE(doc.Open());
  ASSERT_TRUE(doc.ScanAll());
  doc.StreamClose();
  doc.StreamClose();  // only once
  MboxProc *inst = doc.Inst();
  EXPECT_NE(inst, nullptr);
  EXPECT_NE(doc.Reader(), nullptr);
  ASSERT_TRUE(doc.StreamOpen());
  ASSERT_TRUE(doc.StreamSection());
  ASSERT_TRUE(doc.ScanAll());
  EXPECT_EQ(doc.Inst(), inst);
  EXPECT_EQ(rec.Trace(), once + once);

  SinkIo out;
  harness::ExtractCall call;
  call.output = out.Io();
  call.request = harness::MemoryAllocQuiet(sizeof(ExtractRequest));
  ASSERT_NE(call.request, 0u);
  for (int copy = 0; copy < 2; copy++) EXPECT_TRUE(doc.Extract(call).returned);
  EXPECT_EQ(out.written, std::string(MESSAGE1_COPY) + MESSAGE1_COPY);
  int locks = -1;
  EXPECT_TRUE(harness::MemoryHandleInfo(call.request, nullptr, &locks));
  EXPECT_EQ(locks, 0);
  harness::MemoryFreeQuiet(call.request);
  doc.Close();
}

/* The tool shows these reasons as they are: each failing step must name itself, and a later
 * call on a session that got no reader must say so rather than reach the filter. */
TEST_F(Session, FailuresSayWhy) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  // The subject outgrows the first buffer, so the scan must resize one.
  const std::string grows =
      std::string(SEPARATOR1) + "Subject: " + std::string(600, 's') + "\n\nbody\n";
  enum Step { OPEN, SCAN, EXTRACT };
  struct Case {
    const char *name;
    unsigned ops; /* the host memory operations that fail from the at-th on */
    uint64_t at;
    Step failing;
    const char *error;
  };
  const Case cases[] = {
      {"instance", harness::FAULT_ALLOC, 1, OPEN,
       "the filter could not get memory for its instance"},
      // VwLocalUp makes no reader without an object to read, as when it runs out of memory.
      {"reader", 0, 0, OPEN, "the filter could not get memory for its reader"},
      {"section", harness::FAULT_ALLOC, 2, OPEN, "the filter could not get memory for the mailbox"},
      {"scan", harness::FAULT_REALLOC, 1, SCAN, "the filter ran out of memory while scanning"},
      {"extraction", harness::FAULT_LOCK, 1, EXTRACT, "the filter gave up extracting the message"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::MemoryReset();
    Recorder rec;
    MemoryIo io(grows);
    SinkIo out;
    harness::Session doc(*f, c.ops != 0 || c.failing != OPEN ? io.Io() : nullptr, rec);
    std::string error;
    if (c.failing == OPEN) harness::MemoryFailAt(c.ops, c.at, true);
    bool opened = doc.Open(&error);
    EXPECT_EQ(opened, c.failing != OPEN);
    if (c.failing == SCAN) harness::MemoryFailAt(c.ops, c.at, true);
    bool scanned = opened && doc.Scan(&error);
    EXPECT_EQ(scanned, c.failing == EXTRACT);
    if (c.failing == EXTRACT) harness::MemoryFailAt(c.ops, c.at, true);
    if (scanned) {
      harness::ExtractCall call;
      call.output = out.Io();
      EXPECT_FALSE(doc.Extract(call, &error).returned);
    }
    harness::MemoryFailAt(0, 0, false);
    EXPECT_EQ(error, c.error);
    if (doc.Reader() == nullptr) {
      std::string later;
      EXPECT_FALSE(doc.Scan(&later));
      EXPECT_EQ(later, "the mailbox is not open");
      later.clear();
      harness::ExtractCall call;
      call.output = out.Io();
      EXPECT_FALSE(doc.Extract(call, &later).returned);
      EXPECT_EQ(later, "the mailbox is not open");
    }
    doc.Close();
    EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
  }
}

/* Save data round trip, the reader handing back the host's object, and a document whose
 * instance cannot be had doing nothing further. */
TEST_F(Session, SaveDataAndTeardown) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  Recorder rec;
  MemoryIo io(Mailbox());
  {
    harness::Session doc(*f, io.Io(), rec);
    ASSERT_TRUE(doc.Open());
    ASSERT_TRUE(doc.ScanAll());
    std::array<uint8_t, 16> saved = doc.GetData();
    EXPECT_EQ(saved[8], 2);  // MessageCount
    std::array<uint8_t, 16> zero{};
    doc.SetData(zero);
    EXPECT_EQ(doc.GetData(), zero);
    doc.SetData(saved);
    EXPECT_EQ(doc.GetData(), saved);
    doc.Close();
    EXPECT_EQ(doc.ReturnedIo(), io.Io());
    EXPECT_EQ(doc.Inst(), nullptr);
  }
  harness::MemoryFailAt(harness::FAULT_ALLOC, 1, false);
  harness::Session none(*f, io.Io(), rec);
  EXPECT_FALSE(none.Open());
  EXPECT_FALSE(none.Read());
  EXPECT_FALSE(none.ExtractNumber(0, io.Io()).returned);
}

/* The tool runs one session per thread: separate sessions must not see each other's
 * routines, user words or memory. */
TEST_F(Session, SessionsOnSeveralThreads) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  std::string expected = ScanMailbox(*f, IoKnobs(), {}).trace;
  const int threads = 8;
  std::vector<std::string> traces(threads), copies(threads);
  std::vector<uint64_t> bad(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      for (int round = 0; round < 20; round++) {
        Recorder rec;
        MemoryIo io(Mailbox());
        SinkIo out;
        harness::Session doc(*f, io.Io(), rec);
        if (doc.Open() && doc.ScanAll()) doc.ExtractNumber(0, out.Io());
        doc.Close();
        traces[t] = rec.Trace();
        copies[t] = out.written;
        bad[t] += rec.badUserWords;
      }
    });
  }
  for (std::thread &t : pool) t.join();
  for (int t = 0; t < threads; t++) {
    SCOPED_TRACE(t);
    EXPECT_EQ(traces[t], expected);
    EXPECT_EQ(copies[t], MESSAGE1_COPY);
    EXPECT_EQ(bad[t], 0u);
  }
}

}  // namespace
