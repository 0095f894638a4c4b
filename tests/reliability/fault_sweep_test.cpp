/* Fault sweeps over one whole document: every host memory operation, every HostIO read, seek
 * and tell, and every output write made to fail in turn, once and from then on. Each run must
 * end exactly as the host contract says for the operation that failed, and leave no handle. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "harness/document_run.h"
#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/recorder.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/host_test.h"

namespace {

using reliability::Joined;

/* The section and its column declarations come before any record. */
constexpr size_t kPrologueLines = 17;

/* 60 messages, so the index grows twice; a sender and a separator line longer than the first
 * buffers; long Subject, folded From and Date lines; encoded words in Q and base64, UTF-8,
 * Latin-1 and ISO-2022-JP (whose decoding takes a second scratch block); a Content-Length body
 * that hides a separator; quoted "From " body lines; and a body line longer than every header,
 * so that extraction has to grow the work buffer itself. */
std::string SweepMailbox() {
  std::string box;
  for (int i = 0; i < 60; i++) {
    std::string n = std::to_string(i);
    std::string sender = i == 7 ? std::string(300, 's') + "@long.example" : "user" + n + "@ex.org";
    box += "From " + sender + " Mon Jan  1 00:00:" + (i < 10 ? "0" : "") + n + " 2000\n";
    switch (i % 5) {
      case 0:
        box += "Subject: ab=?utf-8?Q?cd?=ef " + n + "\n";
        break;
      case 1:
        box += "Subject: =?iso-2022-jp?B?GyRCMCEbKEI=?= after\n";
        break;
      case 2:
        box += "Subject: plain " + n + "\n";
        break;
      case 3:
        box += "Subject: =?iso-8859-1?q?a_b?= and =?utf-8?b?QUJD?=\n";
        break;
      default:
        break;
    }
    if (i == 3) box += "Subject: " + std::string(700, 'x') + " =?utf-8?q?end?=\n";
    if (i == 11) {
      box += "From: =?utf-8?q?N=C3=A4me?= <a@b>";
      for (int k = 0; k < 12; k++) box += "\n\t" + std::string(48, 'f');
      box += "\n";
    }
    if (i % 4 == 2) box += "From: Someone <someone" + n + "@ex.org>\n";
    box += i == 13 ? "Date: " + std::string(400, 'd') + "\n"
                   : "Date: Mon, 1 Jan 2000 00:00:00 +0000\n";
    box += "X-Other: skipped\n";
    if (i == 20) {
      std::string hidden = "\nFrom hidden@ex.org Mon Jan  1 00:00:00 2000\nstill body\n";
      box += "Content-Length: " + std::to_string(hidden.size()) + "\n\n" + hidden;
    } else {
      box += "\n";
    }
    box += "line one of " + n + "\n>From quoted\n>>From twice\n";
    if (i == 17) box += std::string(3000, 'b') + "\n";
    box += "\n";
  }
  return box;
}

/* The host stops for now after record 30, keeps the save data across the pause and copies out
 * the newest message before it scans on. */
harness::RunOptions SweepOptions() {
  harness::RunOptions o;
  o.breakAnswer = [](uint64_t n) { return n == 30 ? 1 : 0; };
  o.saveRestore = true;
  o.extractBetweenReads = true;
  o.progress = true;
  return o;
}

struct Sweep {
  const harness::Filter *filter = nullptr;
  std::string box = SweepMailbox();
  harness::RunOutcome clean;
  uint64_t cleanIoCalls = 0;
};

uint64_t IoCalls(const harness::IoObject &io) {
  uint64_t n = 0;
  for (uint64_t c : io.calls) n += c;
  return n;
}

harness::RunOutcome RunOnce(const Sweep &s, const harness::IoKnobs &knobs,
                            const harness::RunOptions &o, uint64_t *ioCalls = nullptr,
                            uint64_t *ioFaults = nullptr) {
  harness::Recorder rec;
  harness::MemoryIo input(s.box, knobs);
  harness::RunOutcome out = harness::RunDocument(*s.filter, input, rec, o);
  EXPECT_EQ(rec.badUserWords, 0u);
  if (ioCalls) *ioCalls = IoCalls(input);
  if (ioFaults) *ioFaults = input.faultsInjected;
  return out;
}

class FaultSweep : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    s_.filter = TestFilter();
    ASSERT_NE(s_.filter, nullptr);
    harness::MemoryReset();
    s_.clean = RunOnce(s_, harness::IoKnobs(), SweepOptions(), &s_.cleanIoCalls);
    ASSERT_EQ(s_.clean.sectionResult, RESULT_OK);
    ASSERT_TRUE(s_.clean.mailboxEnded);
    ASSERT_FALSE(s_.clean.aborted);
    ASSERT_EQ(s_.clean.messageCount, 60u);
    ASSERT_EQ(s_.clean.scans, 2u);
  }

  /* Leaves the host clean for the next run; a failure names the run. */
  void ExpectHostCleanAfter(const std::string &run) {
    EXPECT_EQ(harness::MemoryLiveHandles(), 0u) << run;
    for (const std::string &p : harness::MemoryProblems()) ADD_FAILURE() << run << ": " << p;
    harness::MemoryReset();
  }

  Sweep s_;
};

uint64_t CountOf(const harness::MemoryCounters &c, unsigned op) {
  return op == harness::FAULT_ALLOC     ? c.allocs
         : op == harness::FAULT_REALLOC ? c.reallocs
                                        : c.locks;
}

/* The phase of the clean run in which its n-th operation of kind op happened, and how many
 * operations of that kind came before the phase began. */
const harness::RunPhase *PhaseOf(const harness::RunOutcome &clean, unsigned op, uint64_t n,
                                 uint64_t *before) {
  const harness::RunPhase *found = nullptr;
  for (const harness::RunPhase &p : clean.phases) {
    if (CountOf(p.at, op) < n) {
      found = &p;
      *before = CountOf(p.at, op);
    }
  }
  return found;
}

bool StartsWith(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

/* The extraction outcome of the clean run that matches x (same kind, same message). */
const harness::RunExtraction *CleanTwin(const harness::RunOutcome &clean,
                                        const harness::RunExtraction &x) {
  for (const harness::RunExtraction &c : clean.extractions)
    if (c.byReference == x.byReference && c.number == x.number && c.betweenScans == x.betweenScans)
      return &c;
  return nullptr;
}

// Catches any allocation, resize or lock failure that crashes, leaks, frees twice, reports the
// wrong result (13, 461, a shortened field, an emptied ISO-2022-JP word, a quietly ended
// extraction) or lets the trace run on past an abort.
TEST_F(FaultSweep, EveryHostMemoryOperationFailingInTurnEndsAsTheContractSays) {
  static const struct {
    unsigned op;
    const char *name;
  } kOps[] = {{harness::FAULT_ALLOC, "alloc"},
              {harness::FAULT_REALLOC, "realloc"},
              {harness::FAULT_LOCK, "lock"}};
  std::map<std::string, int> outcomes;
  int points = 0;
  const std::vector<std::string> &full = s_.clean.trace;

  for (const auto &kind : kOps) {
    for (bool persistent : {false, true}) {
      for (uint64_t n = 1;; n++) {
        const std::string run = std::string(kind.name) + " " + std::to_string(n) +
                                (persistent ? " and after" : " once");
        SCOPED_TRACE(run);
        harness::MemoryReset();
        harness::MemoryFailAt(kind.op, n, persistent);
        harness::RunOutcome o = RunOnce(s_, harness::IoKnobs(), SweepOptions());
        uint64_t injected = harness::MemoryGetCounters().faultsInjected;
        harness::MemoryFailAt(kind.op, 0, false);
        EXPECT_FALSE(o.stalled);
        EXPECT_TRUE(o.ioBack);
        ExpectHostCleanAfter(run);
        if (injected == 0) break;
        if (!persistent) points++;

        uint64_t before = 0;
        const harness::RunPhase *phase = PhaseOf(s_.clean, kind.op, n, &before);
        ASSERT_NE(phase, nullptr);
        std::string label;
        if (phase->name == "allocproc") {
          label = "instance block refused: null instance";
          EXPECT_TRUE(o.noInstance);
          EXPECT_TRUE(o.trace.empty());
        } else if (phase->name == "section") {
          label = "section start: result 13";
          EXPECT_EQ(o.sectionResult, RESULT_SECTION_FAILED);
          EXPECT_FALSE(o.aborted);
          ASSERT_GE(full.size(), kPrologueLines);
          EXPECT_EQ(Joined(o.trace),
                    Joined(std::vector<std::string>(full.begin(), full.begin() + kPrologueLines)));
        } else if (StartsWith(phase->name, "scan") && kind.op != harness::FAULT_ALLOC) {
          label = "scan: SOAbort 461";
          ASSERT_TRUE(o.aborted);
          EXPECT_EQ(o.abortedIn, phase->name);
          ASSERT_FALSE(o.trace.empty());
          EXPECT_EQ(o.trace.back(), "abort 461");
          std::vector<std::string> head(o.trace.begin(), o.trace.end() - 1);
          ASSERT_LE(head.size(), full.size());
          EXPECT_EQ(Joined(head),
                    Joined(std::vector<std::string>(full.begin(), full.begin() + head.size())));
          // Only the copy made while the scan was stopped for now came before.
          for (const harness::RunExtraction &x : o.extractions) EXPECT_TRUE(x.betweenScans);
        } else if (StartsWith(phase->name, "scan")) {
          // Only the header decoder allocates while scanning: a scratch copy (the rest of the
          // field goes) or an ISO-2022-JP unit array (that word's runs go).
          EXPECT_FALSE(o.aborted);
          EXPECT_TRUE(o.mailboxEnded);
          int shortened = reliability::ShortenedFields(o.trace, full);
          if (persistent) {
            EXPECT_GE(shortened, 1) << Joined(o.trace);
          } else {
            EXPECT_EQ(shortened, 1) << Joined(o.trace);
          }
          std::vector<reliability::TraceItem> a = reliability::TraceItems(o.trace),
                                              b = reliability::TraceItems(full);
          bool cut = true;
          for (size_t i = 0; i < a.size() && i < b.size(); i++) {
            if (!a[i].field || a[i].tokens == b[i].tokens) continue;
            cut = std::equal(a[i].tokens.begin(), a[i].tokens.end(), b[i].tokens.begin());
            break;
          }
          label = cut ? "decoder scratch refused: field cut short"
                      : "decoder unit array refused: ISO-2022-JP word empty";
          EXPECT_EQ(o.messageCount, s_.clean.messageCount);
          if (!persistent) {
            ASSERT_EQ(o.extractions.size(), s_.clean.extractions.size());
            for (size_t i = 0; i < o.extractions.size(); i++)
              EXPECT_EQ(o.extractions[i].bytes, s_.clean.extractions[i].bytes);
          }
        } else if (StartsWith(phase->name, "extract")) {
          // Extraction emits nothing but the abort: the trace is the clean one, or its start up
          // to the extraction's call followed by the abort.
          std::vector<std::string> head = o.trace;
          if (!head.empty() && head.back() == "abort 461") head.pop_back();
          ASSERT_LE(head.size(), full.size());
          EXPECT_EQ(Joined(head),
                    Joined(std::vector<std::string>(full.begin(), full.begin() + head.size())));
          // The first lock of an extraction is its request's.
          const harness::RunExtraction *first = nullptr;
          for (const harness::RunExtraction &x : o.extractions) {
            if (phase->name == harness::ExtractionPhaseName(x)) {
              first = &x;
              break;
            }
          }
          ASSERT_NE(first, nullptr);
          if (kind.op == harness::FAULT_LOCK && n == before + 1) {
            label = "extraction request lock refused: SOAbort 461";
            EXPECT_TRUE(first->aborted);
            EXPECT_TRUE(first->bytes.empty());
            EXPECT_TRUE(o.aborted);
            ASSERT_FALSE(o.trace.empty());
            EXPECT_EQ(o.trace.back(), "abort 461");
            if (!first->betweenScans) {
              EXPECT_EQ(o.trace.size(), full.size() + 1);
            }
          } else {
            label = "extraction work buffer refused: copy ended quietly";
            const harness::RunExtraction *twin = CleanTwin(s_.clean, *first);
            ASSERT_NE(twin, nullptr);
            EXPECT_FALSE(first->aborted);
            EXPECT_EQ(first->result, 0);
            EXPECT_LT(first->bytes.size(), twin->bytes.size());
            EXPECT_TRUE(StartsWith(twin->bytes, first->bytes));
            if (!persistent) {
              // The scan goes on as if nothing had happened; so do the other copies.
              EXPECT_FALSE(o.aborted);
              EXPECT_EQ(Joined(o.trace), Joined(full));
              for (const harness::RunExtraction &x : o.extractions) {
                if (&x == first) continue;
                const harness::RunExtraction *t = CleanTwin(s_.clean, x);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(x.bytes, t->bytes);
                EXPECT_EQ(x.result, t->result);
              }
            }
          }
        } else {
          ADD_FAILURE() << "a fault in phase " << phase->name;
        }
        outcomes[label + (persistent ? " (and after)" : "")]++;
      }
    }
  }
  std::printf("memory fault points swept: %d (each once and from then on)\n", points);
  for (const auto &o : outcomes) std::printf("  %4d  %s\n", o.second, o.first.c_str());
  EXPECT_GT(points, 100);
}

// Catches a read, seek or tell failure that crashes, loops, leaks, or is taken for anything but
// the end of the data: the scan must still reach the end of the mailbox and every result must
// stay one the host knows.
TEST_F(FaultSweep, EveryHostIoCallFailingInTurnReadsAsTheEndOfTheData) {
  enum { READ, SEEK, TELL };
  static const char *kNames[] = {"read", "seek", "tell"};
  std::map<std::string, int> outcomes;
  int points = 0;
  const std::string cleanRendering = s_.clean.Rendering();
  std::vector<reliability::TraceItem> fullItems = reliability::TraceItems(s_.clean.trace);

  for (int op : {READ, SEEK, TELL}) {
    for (bool only32 : {false, true}) {
      for (bool persistent : {false, true}) {
        for (uint64_t n = 1;; n++) {
          const std::string run = std::string(kNames[op]) + " " + std::to_string(n) +
                                  (persistent ? " and after" : " once") +
                                  (only32 ? ", 32-bit" : "");
          SCOPED_TRACE(run);
          harness::IoKnobs knobs;
          knobs.only32 = only32;
          (op == READ ? knobs.failReadAt : op == SEEK ? knobs.failSeekAt : knobs.failTellAt) = n;
          knobs.failPersistent = persistent;
          harness::MemoryReset();
          uint64_t calls = 0, faults = 0;
          harness::RunOutcome o = RunOnce(s_, knobs, SweepOptions(), &calls, &faults);
          ExpectHostCleanAfter(run);
          if (faults == 0) break;
          if (!persistent) points++;

          EXPECT_EQ(o.sectionResult, RESULT_OK);
          EXPECT_FALSE(o.aborted);
          EXPECT_FALSE(o.stalled);
          EXPECT_TRUE(o.mailboxEnded);
          EXPECT_TRUE(o.ioBack);
          EXPECT_LE(calls, 4 * s_.cleanIoCalls + 64) << "host I/O without end";
          EXPECT_EQ(o.refOffsets.size(), o.messageCount);
          for (size_t i = 0; i < o.refOffsets.size(); i++) {
            EXPECT_LE(o.refOffsets[i], s_.box.size());
            if (i > 0) {
              EXPECT_GT(o.refOffsets[i], o.refOffsets[i - 1]);
            }
          }
          for (const harness::RunExtraction &x : o.extractions) {
            EXPECT_FALSE(x.aborted);
            if (!x.byReference && x.number >= o.messageCount) {
              EXPECT_EQ(x.result, RESULT_NO_SUCH_MESSAGE);
              EXPECT_EQ(x.status, STATUS_NO_SUCH_MESSAGE);
            } else {
              EXPECT_EQ(x.result, 0);
            }
          }
          if (op == READ && persistent) {
            // From the failure on nothing more comes in: the mailbox reads as cut short there.
            EXPECT_LE(o.messageCount, s_.clean.messageCount);
            std::vector<reliability::TraceItem> items = reliability::TraceItems(o.trace);
            size_t lastRecordStart = 0;
            for (size_t i = 0; i < items.size(); i++)
              if (!items[i].field && StartsWith(items[i].line, "break 5")) lastRecordStart = i + 1;
            size_t before = 0;
            for (size_t i = 0; i + 1 < lastRecordStart; i++)
              if (!items[i].field && StartsWith(items[i].line, "break 5")) before = i + 1;
            for (size_t i = 0; i < before && i < fullItems.size(); i++) {
              EXPECT_EQ(items[i].field, fullItems[i].field);
              EXPECT_EQ(items[i].line, fullItems[i].line);
              EXPECT_EQ(items[i].tokens, fullItems[i].tokens);
            }
          }
          std::string label;
          if (o.Rendering() == cleanRendering) {
            label = "no visible effect";
          } else if (o.messageCount < s_.clean.messageCount) {
            label = "mailbox ended early";
          } else if (o.messageCount == s_.clean.messageCount) {
            label = "same messages, a copy or field cut short";
          } else {
            label = "a line end read as a blank line: more messages";
          }
          outcomes[std::string(kNames[op]) + ": " + label + (persistent ? " (and after)" : "")]++;
        }
      }
    }
  }
  std::printf("host I/O fault points swept: %d (each once and from then on; 64-bit and 32-bit)\n",
              points);
  for (const auto &o : outcomes) std::printf("  %4d  %s\n", o.second, o.first.c_str());
  EXPECT_GT(points, 100);
}

// Catches a short write that is not taken as the end of the copy: each extraction must stop
// after the line that was cut, with result 0 and exactly the bytes the host took.
TEST_F(FaultSweep, EveryShortWriteEndsTheCopyAfterWhatWasTaken) {
  size_t mostWrites = 0;
  for (const harness::RunExtraction &x : s_.clean.extractions) {
    size_t lines = 0;
    for (char c : x.bytes) lines += c == '\n';
    mostWrites = std::max(mostWrites, lines);
  }
  ASSERT_GT(mostWrites, 5u);
  for (uint64_t n = 1; n <= mostWrites + 1; n++) {
    for (uint32_t taken : {0u, 3u}) {
      SCOPED_TRACE("write " + std::to_string(n) + " takes " + std::to_string(taken));
      harness::RunOptions o = SweepOptions();
      o.outputKnobs.writeShortAt = n;
      o.outputKnobs.writeShortBytes = taken;
      harness::MemoryReset();
      harness::RunOutcome out = RunOnce(s_, harness::IoKnobs(), o);
      ExpectHostCleanAfter("short write");
      ASSERT_EQ(out.extractions.size(), s_.clean.extractions.size());
      for (size_t i = 0; i < out.extractions.size(); i++) {
        const harness::RunExtraction &x = out.extractions[i], &c = s_.clean.extractions[i];
        EXPECT_EQ(x.result, c.result);
        // The first n - 1 lines whole, then what the host took of the n-th.
        size_t end = 0;
        for (uint64_t line = 1; line < n && end < c.bytes.size(); line++)
          end = c.bytes.find('\n', end) + 1;
        std::string want = c.bytes;
        if (end < c.bytes.size()) {
          size_t length = c.bytes.find('\n', end) + 1 - end;
          // A write that takes the whole line is no short write.
          if (taken < length) want = c.bytes.substr(0, end + taken);
        }
        EXPECT_EQ(x.bytes, want);
      }
    }
  }
}

}  // namespace
