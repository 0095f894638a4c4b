/* The parallel scan against the sequential one: for generated, crafted and corpus mailboxes,
 * with cuts at every candidate line, at every few bytes and at chunk sizes, under several worker
 * counts, the stitched records (numbers, starts, references, fields) and the outcome are those of
 * one session scanning from the start. */
#include "harness/parallel_scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "harness/io.h"
#include "tests/support/host_test.h"
#include "tests/support/mailbox_cases.h"
#include "tests/support/mem_file.h"

namespace {

using harness::MessageRecord;

/* A scan's records and its outcome in one string: the end, or the reason it gave up. */
std::string Outcome(const harness::ScanRendering &r) {
  return r.records + (r.ok ? "end\n" : "gave up: " + r.error + "\n");
}

/* One session from the start of the file, each record with where its separator line began. */
std::string Sequential(const harness::Filter &filter, int fd, bool text) {
  return Outcome(harness::RenderSequentialScan(filter, fd, text));
}

std::string Parallel(const harness::Filter &filter, int fd, uint64_t size,
                     const harness::ParallelOptions &options, harness::ParallelStats *stats) {
  return Outcome(harness::RenderParallelScan(filter, fd, size, options, stats));
}

struct Plan {
  const char *name;
  unsigned workers;
  bool everyCandidate;
  uint64_t every;
  uint64_t chunkBytes;
  bool warmUp;
};

/* Cuts everywhere a scan could be misled: at every candidate line, at byte steps that land in
 * the middle of lines and words, and at sizes that make a few chunks. */
const Plan kPlans[] = {
    {"every candidate, 2 workers", 2, true, 0, 0, true},
    {"every candidate, 16 workers", 16, true, 0, 0, true},
    {"every candidate, fresh instances", 3, true, 0, 0, false},
    {"every 7 bytes", 3, false, 7, 0, true},
    {"every 101 bytes, fresh instances", 5, false, 101, 0, false},
    {"chunks of 1 KiB", 4, false, 0, 1024, true},
    {"no worker thread", 0, true, 0, 0, true},
};

class ParallelScan : public HostTest {
 protected:
  /* Every plan, with and without text, against the sequential scan. */
  void Check(const MailboxCase &c, harness::ParallelStats *total) {
    SCOPED_TRACE(c.name);
    const harness::Filter *filter = TestFilter();
    ASSERT_TRUE(filter);
    MemFile file(c.bytes);
    ASSERT_GE(file.Fd(), 0);
    for (bool text : {true, false}) {
      std::string expected = Sequential(*filter, file.Fd(), text);
      for (const Plan &p : kPlans) {
        SCOPED_TRACE(p.name);
        // Byte steps over a large file would make an instance for every few bytes of it.
        if (p.every != 0 && c.bytes.size() / p.every > 4000) continue;
        harness::ParallelOptions o;
        o.workers = p.workers;
        o.cutEveryCandidate = p.everyCandidate;
        o.cutEvery = p.every;
        if (p.chunkBytes) o.chunkBytes = p.chunkBytes;
        o.warmUp = p.warmUp;
        o.records.text = text;
        harness::ParallelStats stats;
        EXPECT_EQ(Parallel(*filter, file.Fd(), c.bytes.size(), o, &stats), expected);
        if (total) {
          total->handovers += stats.handovers;
          total->rescans += stats.rescans;
          total->warmUps += stats.warmUps;
        }
      }
    }
  }
};

TEST_F(ParallelScan, GeneratedAndCraftedMailboxesStitchToTheSequentialRecords) {
  harness::ParallelStats total;
  for (const MailboxCase &c : DifferentialCases()) Check(c, &total);
  // The stitch took chunks' records, instances in the sequential state took over, and instances
  // were started by a warm-up.
  EXPECT_GT(total.handovers, 0u);
  EXPECT_GT(total.rescans, 0u);
  EXPECT_GT(total.warmUps, 0u);
}

TEST_F(ParallelScan, CorpusMailboxesStitchToTheSequentialRecords) {
  std::vector<MailboxCase> corpus = CorpusCases();
  if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the repository";
  for (const MailboxCase &c : corpus) Check(c, nullptr);
}

/* Where the doubtful cases are decided: a fold that only a grown buffer reads is read (no abort),
 * the same fold with fresh buffers gives up after the same records, and a file ending inside a
 * long header line keeps the bytes a grown buffer holds. Each by an instance in the sequential
 * state: the parked one scanning again, or one started by a warm-up. */
TEST_F(ParallelScan, BufferHistoryIsDecidedByAnInstanceInTheSequentialState) {
  const harness::Filter *filter = TestFilter();
  ASSERT_TRUE(filter);
  for (const MailboxCase &c : CraftedCases()) {
    if (c.name.find("fold") == std::string::npos && c.name.find("data ends") == std::string::npos)
      continue;
    SCOPED_TRACE(c.name);
    MemFile file(c.bytes);
    for (bool warmUp : {false, true}) {
      SCOPED_TRACE(warmUp ? "warm-up" : "fresh instances");
      harness::ParallelOptions o;
      o.workers = 3;
      o.cutEveryCandidate = true;
      o.warmUp = warmUp;
      harness::ParallelStats stats;
      std::string got = Parallel(*filter, file.Fd(), c.bytes.size(), o, &stats);
      EXPECT_EQ(got, Sequential(*filter, file.Fd(), true));
      bool givesUp = c.name.find("gives up") != std::string::npos;
      EXPECT_EQ(got.find("gave up") != std::string::npos, givesUp) << got;
      // Fresh instances leave the doubtful messages to the parked one; with the warm-up the
      // instances start in the sequential state.
      if (!givesUp) {
        EXPECT_GT(warmUp ? stats.warmUps : stats.rescans, 0u);
      }
    }
  }
}

/* With ends and prepare, as list uses them: each record's end is the one the sequential listing
 * finds (MessageEnd of the next record's offset, the file's size for the last), the text is what
 * prepare made of its fields, and a record whose end is unknown when the filter gives up is not
 * handed over. */
TEST_F(ParallelScan, EndsAndPreparedTextAreTheListingOnes) {
  const harness::Filter *filter = TestFilter();
  ASSERT_TRUE(filter);
  auto fields = [](const MessageRecord &r) { return r.subject + " | " + r.from + " | " + r.date; };
  for (const MailboxCase &c : DifferentialCases()) {
    SCOPED_TRACE(c.name);
    MemFile file(c.bytes);
    std::string expected;
    {
      harness::FileIo input(file.Fd());
      harness::RecordBuilder builder;
      harness::Session session(*filter, input.Io(), builder);
      MessageRecord prev;
      bool havePrev = false;
      builder.onRecord = [&](MessageRecord &rec) -> int32_t {
        if (havePrev) {
          prev.end = harness::MessageEnd(file.Fd(), rec.offset, prev.offset);
          expected += std::to_string(prev.number) + " " + std::to_string(prev.end) + " " +
                      fields(prev) + "\n";
        }
        prev = rec;
        havePrev = true;
        return 0;
      };
      std::string error;
      if (session.Open(&error) && session.Scan(&error) && havePrev) {
        expected += std::to_string(prev.number) + " " + std::to_string(c.bytes.size()) + " " +
                    fields(prev) + "\n";
      }
    }
    for (unsigned workers : {2u, 7u}) {
      harness::ParallelOptions o;
      o.workers = workers;
      o.cutEveryCandidate = true;
      o.ends = true;
      o.prepare = [&](const MessageRecord &rec, std::string *text) { *text += fields(rec); };
      std::string got, error;
      harness::ScanInParallel(
          *filter, file.Fd(), c.bytes.size(), o,
          [&](MessageRecord &rec, uint64_t, std::string_view text) {
            EXPECT_TRUE(rec.subject.empty() && rec.from.empty() && rec.date.empty());
            got += std::to_string(rec.number) + " " + std::to_string(rec.end) + " " +
                   std::string(text) + "\n";
            return true;
          },
          nullptr, &error);
      EXPECT_EQ(got, expected);
    }
  }
}

/* The consumer may end the scan at any record; the records before are the sequential ones. */
TEST_F(ParallelScan, StopsWhereTheCallerSays) {
  const harness::Filter *filter = TestFilter();
  ASSERT_TRUE(filter);
  GenerateOptions g;
  std::string bytes = GenerateMailbox(g);
  MemFile file(bytes);
  std::string all = Sequential(*filter, file.Fd(), true);
  for (uint64_t stopAfter : {0u, 1u, 17u}) {
    harness::ParallelOptions o;
    o.workers = 4;
    o.cutEveryCandidate = true;
    std::string out, error;
    uint64_t seen = 0;
    EXPECT_TRUE(harness::ScanInParallel(
        *filter, file.Fd(), bytes.size(), o,
        [&](MessageRecord &rec, uint64_t start, std::string_view) {
          harness::RenderScanRecord(rec, start, out);
          return seen++ < stopAfter;
        },
        nullptr, &error));
    EXPECT_EQ(out, all.substr(0, out.size()));
    EXPECT_EQ(seen, stopAfter + 1);
  }
}

TEST_F(ParallelScan, CutsFallOnCandidateLines) {
  std::string bytes = "From a@b x\n\nFrom b\nFrom c\n\r\nFrom d\r\rFrom e\n\nFrom";
  MemFile file(bytes);
  harness::ParallelOptions o;
  o.cutEveryCandidate = true;
  std::vector<uint64_t> expected{0, 12, bytes.find("From d"), bytes.find("From e")};
  EXPECT_EQ(harness::PlanCuts(file.Fd(), bytes.size(), o), expected);
  o.cutEveryCandidate = false;
  o.cutEvery = 20;
  EXPECT_EQ(harness::PlanCuts(file.Fd(), bytes.size(), o), (std::vector<uint64_t>{0, 20, 40}));
}

}  // namespace
