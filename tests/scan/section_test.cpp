/* Section start and close through the loaded filter: the declarations, the per-file state, the
 * buffers and the index, the probe for the "From -" style, failures, and closing twice. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness/host_memory.h"
#include "input/reader.h"
#include "tests/scan/scan_support.h"
#include "tests/support/host_test.h"

namespace {

class Section : public HostTest {};

/* One holding buffer as "size/length/locked". */
std::string BufferText(const MBOXBuffer &b) {
  int locks = 0;
  uint32_t size = 0;
  bool known = harness::MemoryHandleInfo(b.Handle, &size, &locks);
  return std::to_string(b.Size) + "/" + std::to_string(b.Length) + "/" +
         (known && size == b.Size && locks > 0 && (uint64_t)b.Data == b.Handle ? "locked" : "?");
}

/* After the section start every per-file field holds what the next scan needs: four locked
 * 256-byte buffers, a zeroed 25-entry index, the size of the file, the reader at its start. */
TEST_F(Section, StartLeavesTheDocumentReadyToScan) {
  std::string box = "From a@b 1:00\nSubject: s\n\nbody\n";
  harness::MemoryIo input(box);
  harness::Recorder rec;
  harness::Session doc(*scantest::Lib(), input.Io(), rec);
  ASSERT_TRUE(doc.Alloc() && doc.LocalUp());
  // Stale per-file state from an earlier file must not survive the open.
  std::memset(doc.Proc(), 0x5A, MBOX_PER_FILE_BYTES);
  ASSERT_TRUE(doc.StreamOpen());
  EXPECT_EQ(doc.openResult, 0);
  MboxProc *p = doc.Proc();
  EXPECT_EQ(p->FileSize, box.size());
  EXPECT_EQ(p->IndexHandle, 0u);
  EXPECT_EQ(p->SenderBuf.Handle, 0u);
  EXPECT_EQ(p->NextPos + p->MessageCount + p->FieldSeq + p->DashFromMode, 0u);
  EXPECT_EQ(ReaderPos(static_cast<MboxReader *>(doc.Reader())), 0u);

  ASSERT_TRUE(doc.StreamSection());
  EXPECT_EQ(doc.sectionResult, 0);
  EXPECT_EQ(rec.Trace(), scantest::SectionTrace());
  for (const MBOXBuffer *b : {&p->DateBuf, &p->SenderBuf, &p->SubjectBuf, &p->LineBuf})
    EXPECT_EQ(BufferText(*b), "256/0/locked");
  uint32_t size = 0;
  int locks = 0;
  ASSERT_TRUE(harness::MemoryHandleInfo(p->IndexHandle, &size, &locks));
  EXPECT_EQ(size, 400u);
  EXPECT_GT(locks, 0);
  EXPECT_EQ(p->IndexCapacity, 25u);
  for (int n = 0; n < 25; n++) EXPECT_EQ(p->Index[n].Start | p->Index[n].End, 0u) << n;
  EXPECT_EQ(p->NextPos + p->MessageCount + p->FieldSeq, 0u);
  EXPECT_EQ(ReaderPos(static_cast<MboxReader *>(doc.Reader())), 0u);

  doc.Close();
  EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
}

/* The "From -" probe: six bytes "from -" in any case, then a ':' among the next 24 bytes of the
 * line, with the line ending or the limit reached. A fault here picks the wrong separator style
 * for the whole file. */
TEST_F(Section, ProbeForTheDashStyle) {
  struct Case {
    const char *name;
    std::string bytes;
    uint16_t dash;
  };
  const Case cases[] = {
      {"empty file", "", 0},
      {"dash separator with a date", "From - Mon Jan  1 00:00:00 2000\nSubject: x\n", 1},
      {"upper case", "FROM - Mon Jan  1 00:00:00 2000\n", 1},
      {"mixed case", "fRoM - Mon Jan  1 00:00:00 2000\n", 1},
      {"short text with a colon and a line end", "from - x:y\n", 1},
      {"short text with a colon, data ends", "from - x:y", 0},
      {"line ends after the dash", "from -\nx:y\n", 0},
      {"colon as the 24th byte", "from - abcdefghijklmnopqrstuv:", 1},
      {"colon as the 25th byte", "from - abcdefghijklmnopqrstuvw:\n", 0},
      {"CR ends the line", "From - 1:00\r\n", 1},
      {"NUL before the colon", std::string("from - \0:\n", 10), 0},
      {"NUL among the six bytes", std::string("from \0 1:00\n", 12), 0},
      {"address sender", "From a@b Mon Jan  1 00:00:00 2000\n", 0},
      {"no blank before the dash", "from-x 1:00\n", 0},
      {"fewer than six bytes", "From ", 0},
  };
  for (const scantest::Sweep &s : scantest::Sweeps()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(s.name) + ": " + c.name);
      harness::MemoryIo input(c.bytes, scantest::KnobsFor(s));
      harness::Recorder rec;
      harness::Session doc(*scantest::Lib(), input.Io(), rec);
      ASSERT_TRUE(doc.Open());
      EXPECT_EQ(doc.Proc()->DashFromMode, c.dash);
      EXPECT_EQ(doc.Proc()->FileSize, c.bytes.size());
      EXPECT_EQ(ReaderPos(static_cast<MboxReader *>(doc.Reader())), 0u);
      doc.Close();
    }
  }
}

/* Each memory request of the section start failing in turn: the result is 13 after the full
 * declarations, the buffers already obtained stay for the close (the work buffer is given back
 * when the index fails), and the close leaves nothing. */
TEST_F(Section, MemoryFailuresAnswer13) {
  // Which buffers hold memory after the n-th request failed (Date, Sender, subJect, Line, Index).
  // Alloc and lock of DateBuf, SenderBuf, SubjectBuf, LineBuf, then of the index.
  const char *const held[] = {"", "", "D", "D", "DS", "DS", "DSJ", "DSJ", "DSJ", "DSJ", "DSJLI"};
  for (uint64_t n = 1; n <= 11; n++) {
    SCOPED_TRACE(n);
    ResetHost();
    harness::MemoryIo input("From a@b 1:00\n");
    harness::Recorder rec;
    {
      harness::Session doc(*scantest::Lib(), input.Io(), rec);
      ASSERT_TRUE(doc.Alloc() && doc.LocalUp() && doc.StreamOpen());
      harness::MemoryFailAt(harness::FAULT_ALLOC | harness::FAULT_LOCK, n, false);
      doc.StreamSection();
      bool injected = harness::MemoryGetCounters().faultsInjected != 0;
      EXPECT_EQ(doc.sectionResult, injected ? 13 : 0);
      EXPECT_EQ(rec.Trace(), scantest::SectionTrace());
      MboxProc *p = doc.Proc();
      std::string h;
      if (p->DateBuf.Handle) h += 'D';
      if (p->SenderBuf.Handle) h += 'S';
      if (p->SubjectBuf.Handle) h += 'J';
      if (p->LineBuf.Handle) h += 'L';
      if (p->IndexHandle) h += 'I';
      EXPECT_EQ(h, held[n - 1]);
      if (!p->IndexHandle) {
        EXPECT_EQ(p->Index, nullptr);
      }
      EXPECT_EQ(p->IndexCapacity, injected ? 0u : 25u);
      doc.Close();
    }
    EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
    for (const std::string &problem : harness::MemoryProblems()) ADD_FAILURE() << problem;
  }
}

/* A close right after a section start that failed on its first buffer releases nothing, and a
 * second close is harmless; a new open then starts the next file in the same instance. */
TEST_F(Section, CloseTwiceAndOpenAgain) {
  std::string box = "From a@b 1:00\nSubject: s\n\nbody\n";
  harness::MemoryIo input(box);
  harness::Recorder rec;
  const harness::Filter *f = scantest::Lib();
  harness::Session doc(*f, input.Io(), rec);
  ASSERT_TRUE(doc.Alloc() && doc.LocalUp() && doc.StreamOpen());
  harness::MemoryFailAt(harness::FAULT_ALLOC, 1, false);
  EXPECT_FALSE(doc.StreamSection());
  EXPECT_EQ(doc.sectionResult, 13);
  uint64_t frees = harness::MemoryGetCounters().frees;
  f->StreamClose(doc.Reader(), doc.Inst());
  f->StreamClose(doc.Reader(), doc.Inst());
  EXPECT_EQ(harness::MemoryGetCounters().frees, frees);

  // The next file in the same instance block.
  rec.Clear();
  EXPECT_EQ(f->StreamOpen(doc.Reader(), 0, 0, 0, doc.Inst()), 0);
  EXPECT_EQ(f->StreamSection(doc.Reader(), doc.Inst()), 0);
  EXPECT_EQ(f->StreamRead(doc.Reader(), doc.Inst()), 0);
  EXPECT_EQ(scantest::Condense(rec.lines), "section\nrec S=s F=a@b D=1:00 @14 -> 0\nend\n");
  f->StreamClose(doc.Reader(), doc.Inst());
  f->StreamClose(doc.Reader(), doc.Inst());
  MboxProc *p = doc.Proc();
  EXPECT_EQ(p->IndexHandle | p->DateBuf.Handle | p->SenderBuf.Handle | p->SubjectBuf.Handle |
                p->LineBuf.Handle,
            0u);
  EXPECT_EQ(p->IndexCapacity, 0u);
  // What the host may still read back stays until the next open.
  EXPECT_EQ(p->MessageCount, 1u);
  EXPECT_EQ(p->FileSize, box.size());
  doc.Close();
}

}  // namespace
