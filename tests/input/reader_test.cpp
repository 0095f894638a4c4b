/* The buffered reader: byte delivery and put-back across refills, positioning inside and outside
 * the buffer, the 32-bit path, host failures, and the reader's entry points. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/host_memory.h"
#include "harness/io.h"
#include "input/reader.h"
#include "tests/support/host_test.h"
#include "tests/support/reader_fixture.h"

using harness::IoKnobs;
using testsupport::AllReaderModes;
using testsupport::ReaderMode;
using testsupport::TestReader;

namespace {

/* Reads every byte until -1 and renders them, with the position at the end. */
std::string DrainRendering(MboxReader *reader) {
  std::string bytes;
  for (int guard = 0; guard < 100000; guard++) {
    int32_t c = ReaderGetByte(reader);
    if (c < 0) break;
    bytes.push_back(static_cast<char>(c));
  }
  return testsupport::Escape(bytes) + " @" + std::to_string(ReaderPos(reader));
}

std::string Sample(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

/* A host file of any length whose bytes are computed, so offsets past 4 GiB cost nothing. */
uint8_t PatternByte(uint64_t offset) {
  return static_cast<uint8_t>('A' + (offset + (offset >> 32) * 5) % 26);
}

class PatternIo : public harness::IoObject {
 public:
  PatternIo(uint64_t size, IoKnobs ioKnobs) : size_(size) {
    knobs = ioKnobs;
    SyncSlots();
  }
  uint64_t DataSize() const override { return size_; }

 protected:
  bool ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got) override {
    uint64_t n = offset < size_ ? std::min<uint64_t>(size, size_ - offset) : 0;
    for (uint64_t i = 0; i < n; i++) buffer[i] = PatternByte(offset + i);
    *got = static_cast<uint32_t>(n);
    return true;
  }

 private:
  uint64_t size_;
};

MboxReader MakeReader(HostIO *io, std::vector<uint8_t> &storage) {
  MboxReader r;
  ReaderInit(&r, io, storage.data(), static_cast<uint32_t>(storage.size()));
  return r;
}

}  // namespace

class Reader : public HostTest {};

// Delivery must not depend on where refills fall: a lost, doubled or stale byte at a buffer
// boundary, a position that moves after the end, or an end that is not sticky.
TEST_F(Reader, DeliversEveryByteThenEndsForGood) {
  struct Case {
    const char *name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"empty file", "", " @0"},
      {"five bytes", "ab\ncd", "ab\\ncd @5"},
      {"600 bytes", Sample(600), Sample(600) + " @600"},
  };
  for (const ReaderMode &mode : AllReaderModes()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(mode.Name() + ": " + c.name);
      TestReader r(c.bytes, mode);
      EXPECT_EQ(ReaderPos(r.get()), 0u);
      EXPECT_EQ(DrainRendering(r.get()), c.expected);
      // The end repeats and the position stays at the end.
      EXPECT_EQ(ReaderGetByte(r.get()), -1);
      EXPECT_EQ(ReaderPos(r.get()), c.bytes.size());
    }
  }
}

// A put-back that loses the byte when it came from a refill, or one after the end that
// resurrects old bytes.
TEST_F(Reader, UngetGivesTheSameByteAgainAlsoAfterRefill) {
  const std::string bytes = Sample(40);
  for (const ReaderMode &mode : AllReaderModes()) {
    SCOPED_TRACE(mode.Name());
    TestReader r(bytes, mode);
    std::string seen;
    for (size_t i = 0; i < bytes.size(); i++) {
      int32_t first = ReaderGetByte(r.get());
      ReaderUngetByte(r.get());
      EXPECT_EQ(ReaderPos(r.get()), i);
      int32_t second = ReaderGetByte(r.get());
      ASSERT_EQ(first, second) << "at " << i;
      seen.push_back(static_cast<char>(second));
    }
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(ReaderGetByte(r.get()), -1);
    ReaderUngetByte(r.get());
    EXPECT_EQ(ReaderPos(r.get()), bytes.size());
    EXPECT_EQ(ReaderGetByte(r.get()), -1);
  }
}

// Positioning: an in-buffer seek that still calls the host (or reads), a boundary off by one
// (buffer position + valid is outside), a relative seek from the wrong base, an unknown whence
// not taken as absolute, a seek from the end that misses the size.
TEST_F(Reader, SeeksInsideTheBufferMoveOnlyTheCursor) {
  // A 64-byte file read through a 16-byte buffer. Each case first reads `before` bytes, then
  // seeks, and renders: result, position, next byte, host seeks and reads made by the seek.
  struct Case {
    const char *name;
    int before;
    int64_t offset;
    uint16_t whence;
    const char *expected;
  } cases[] = {
      {"start of buffer", 5, 0, 0, "0 @0 'a' seeks 0 reads 0"},
      {"last buffered byte", 5, 15, 0, "0 @15 'p' seeks 0 reads 0"},
      {"just past the buffer", 5, 16, 0, "0 @16 'q' seeks 1 reads 0"},
      {"before the buffer", 20, 3, 0, "0 @3 'd' seeks 1 reads 0"},
      {"relative forward inside", 5, 4, 1, "0 @9 'j' seeks 0 reads 0"},
      {"relative backward inside", 5, -5, 1, "0 @0 'a' seeks 0 reads 0"},
      {"relative zero with bytes left", 5, 0, 1, "0 @5 'f' seeks 0 reads 0"},
      {"relative zero with buffer used up", 16, 0, 1, "0 @16 'q' seeks 1 reads 0"},
      {"unknown whence is absolute", 5, 7, 7, "0 @7 'h' seeks 0 reads 0"},
      {"unknown whence outside", 5, 40, 7, "0 @40 'o' seeks 1 reads 0"},
      {"from the end", 5, 0, 2, "0 @64 EOF seeks 2 reads 0"},
      {"past the end", 5, 100, 0, "0 @100 EOF seeks 1 reads 0"},
  };
  const std::string bytes = Sample(64);
  for (bool only32 : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(only32 ? "32-bit: " : "64-bit: ") + c.name);
      TestReader r(bytes, 16, only32);
      for (int i = 0; i < c.before; i++) ReaderGetByte(r.get());
      r.io().ResetCounts();
      int32_t result = ReaderSeek(r.get(), c.offset, c.whence);
      std::string got = std::to_string(result) + " @" + std::to_string(ReaderPos(r.get()));
      uint64_t seeks = r.HostSeeks();
      uint64_t reads = r.io().calls[harness::IO_READ];
      got += " " + testsupport::PeekRendering(r.get());
      got += " seeks " + std::to_string(seeks) + " reads " + std::to_string(reads);
      EXPECT_EQ(got, c.expected);
      if (only32) {
        EXPECT_EQ(r.io().calls[harness::IO_SEEK64] + r.io().calls[harness::IO_TELL64], 0u);
      }
    }
  }
}

// The measure-then-rewind pattern of the section start.
TEST_F(Reader, SeekFromTheEndGivesTheSizeAndBackToStartGivesTheFirstByte) {
  for (const ReaderMode &mode : AllReaderModes()) {
    SCOPED_TRACE(mode.Name());
    TestReader r(Sample(300), mode);
    EXPECT_EQ(ReaderSeek(r.get(), 0, READER_FROM_END), 0);
    EXPECT_EQ(ReaderPos(r.get()), 300u);
    EXPECT_EQ(ReaderGetByte(r.get()), -1);
    EXPECT_EQ(ReaderSeek(r.get(), 0, READER_FROM_START), 0);
    EXPECT_EQ(ReaderGetByte(r.get()), 'a');
  }
}

// A host that answers GetInfo 0 but lacks Tell64 must be driven with the 32-bit pair only; a
// reader that trusted GetInfo alone would call a null slot.
TEST_F(Reader, InfoWithoutTell64MeansThirtyTwoBit) {
  IoKnobs knobs;
  knobs.infoSays64ButNoTell64 = true;
  TestReader r(Sample(100), 16, false, knobs);
  EXPECT_EQ(ReaderSeek(r.get(), 50, READER_FROM_START), 0);
  EXPECT_EQ(ReaderGetByte(r.get()), 'a' + 50 % 26);
  EXPECT_EQ(ReaderSeek(r.get(), 0, READER_FROM_END), 0);
  EXPECT_EQ(ReaderPos(r.get()), 100u);
  EXPECT_GT(r.io().calls[harness::IO_SEEK], 0u);
  EXPECT_EQ(r.io().calls[harness::IO_SEEK64], 0u);
  EXPECT_EQ(r.io().calls[harness::IO_TELL64], 0u);
}

// The 32-bit path: positions above 2^31 read as negative numbers, absolute targets that keep
// their high bits, and a forward relative seek that wraps back into the file instead of meeting
// the end (a huge Content-Length near 4 GiB would then rescan the start of the file).
TEST_F(Reader, ThirtyTwoBitPositions) {
  const uint64_t kHigh = (uint64_t{1} << 31) + 16;
  struct Case {
    const char *name;
    uint64_t fileSize;
    int64_t start;        /* absolute seek first, then one byte read */
    int64_t offset;       /* then this relative seek */
    const char *expected; /* position after the relative seek, next byte */
  } cases[] = {
      {"above 2^31", kHigh + 100, static_cast<int64_t>(kHigh), 10, "2147483675 'Z'"},
      {"forward past 2^32 - 1 stops at the end", 0xFFFFFF80u, 0xFFFFFF00, 0x200, "4294967295 EOF"},
      {"forward past 2^32 - 1 in a longer file", (uint64_t{1} << 32) + 4096, 0xFFFFFF00, 0x200,
       "4294967295 EOF"},
      {"forward to exactly 2^32 - 1", 0xFFFFFF80u, 0xFFFFFF00, 0xFE, "4294967295 EOF"},
      {"forward to the last 32-bit byte", (uint64_t{1} << 32) + 4096, 0xFFFFFF00, 0xFD,
       "4294967294 'U'"},
      {"backward from near 0 keeps the 32-bit sum", 0xFFFFFF80u, 0, -2, "4294967295 EOF"},
      {"absolute target keeps only its low bits", 4096, (int64_t{1} << 32) + 5, 0, "6 'G'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    IoKnobs knobs;
    knobs.only32 = true;
    PatternIo io(c.fileSize, knobs);
    std::vector<uint8_t> storage(256);
    MboxReader reader = MakeReader(io.Io(), storage);
    ASSERT_EQ(ReaderSeek(&reader, c.start, READER_FROM_START), 0);
    uint64_t expectedStart = static_cast<uint32_t>(c.start);
    EXPECT_EQ(ReaderPos(&reader), expectedStart);
    ASSERT_EQ(ReaderGetByte(&reader), PatternByte(expectedStart));
    ReaderSeek(&reader, c.offset, READER_FROM_HERE);
    std::string got =
        std::to_string(ReaderPos(&reader)) + " " + testsupport::PeekRendering(&reader);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(io.calls[harness::IO_SEEK64] + io.calls[harness::IO_TELL64], 0u);
  }
}

// On the 32-bit path the reader must not read past the last offset it can name: a refill
// there would re-seek to the wrapped offset and read the file's start again, without end.
TEST_F(Reader, ThirtyTwoBitReadingEndsBeforeFourGiB) {
  IoKnobs knobs;
  knobs.only32 = true;
  PatternIo io((uint64_t{1} << 32) + 100, knobs);
  std::vector<uint8_t> storage(16);
  MboxReader reader = MakeReader(io.Io(), storage);
  ASSERT_EQ(ReaderSeek(&reader, 0xFFFFFFF0, READER_FROM_START), 0);
  std::string got = DrainRendering(&reader);
  std::string expected;
  for (uint64_t off = 0xFFFFFFF0; off < 0xFFFFFFFF; off++) {
    expected.push_back(static_cast<char>(PatternByte(off)));
  }
  EXPECT_EQ(got, expected + " @4294967295");
  EXPECT_EQ(ReaderGetByte(&reader), -1);

  // The 64-bit path reads on across 4 GiB.
  IoKnobs wide;
  PatternIo io64((uint64_t{1} << 32) + 100, wide);
  MboxReader reader64 = MakeReader(io64.Io(), storage);
  ASSERT_EQ(ReaderSeek(&reader64, 0xFFFFFFF0, READER_FROM_START), 0);
  EXPECT_EQ(DrainRendering(&reader64).size(), 116u + std::string(" @4294967396").size());
}

// Host failures: a failure reported as data, a failed seek that forgets its target, a retry
// that never happens, or an end-relative failure that disturbs the buffer.
TEST_F(Reader, HostFailures) {
  struct Case {
    const char *name;
    IoKnobs knobs;
    const char *expected;
  };
  auto knobsWith = [](uint64_t read, uint64_t seek, uint64_t tell, bool persistent) {
    IoKnobs k;
    k.failReadAt = read;
    k.failSeekAt = seek;
    k.failTellAt = tell;
    k.failPersistent = persistent;
    return k;
  };
  // Each script, through a 4-byte buffer over 40 bytes: read a byte; seek to 10 (outside the
  // buffer); read a byte; seek from the end; read a byte. "sN" is a seek's result.
  Case cases[] = {
      {"first read fails once", knobsWith(1, 0, 0, false), "EOF@0 s0 'k'@11 s0 EOF@40"},
      {"reads fail for good", knobsWith(1, 0, 0, true), "EOF@0 s0 EOF@10 s0 EOF@40"},
      {"first seek fails once", knobsWith(0, 1, 0, false), "'a'@1 s-1 'k'@11 s0 EOF@40"},
      {"seeks fail for good", knobsWith(0, 1, 0, true), "'a'@1 s-1 EOF@10 s-1 EOF@10"},
      {"first tell fails once", knobsWith(0, 0, 1, false), "'a'@1 s0 'k'@11 s0 EOF@40"},
      {"tells fail for good", knobsWith(0, 0, 1, true), "'a'@1 s0 'k'@11 s-1 'l'@12"},
  };
  for (bool only32 : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(only32 ? "32-bit: " : "64-bit: ") + c.name);
      TestReader r(Sample(40), 4, only32, c.knobs);
      std::string got;
      auto step = [&]() {
        int32_t b = ReaderGetByte(r.get());
        if (b < 0) {
          got += "EOF";
        } else {
          got += "'" + std::string(1, static_cast<char>(b)) + "'";
        }
        got += "@" + std::to_string(ReaderPos(r.get()));
      };
      step();
      got += " s" + std::to_string(ReaderSeek(r.get(), 10, READER_FROM_START)) + " ";
      step();
      got += " s" + std::to_string(ReaderSeek(r.get(), 0, READER_FROM_END)) + " ";
      step();
      EXPECT_EQ(got, c.expected);
    }
  }
}

// A seek that fails keeps its target as the position, and every refill tries the seek again.
TEST_F(Reader, FailedSeekKeepsTargetAndRefillRetries) {
  for (bool only32 : {false, true}) {
    SCOPED_TRACE(only32 ? "32-bit" : "64-bit");
    IoKnobs knobs;
    knobs.failSeekAt = 1;
    knobs.failPersistent = true;
    TestReader r(Sample(40), 16, only32, knobs);
    EXPECT_EQ(ReaderSeek(r.get(), 20, READER_FROM_START), -1);
    EXPECT_EQ(ReaderPos(r.get()), 20u);
    EXPECT_EQ(ReaderGetByte(r.get()), -1);
    EXPECT_EQ(ReaderGetByte(r.get()), -1);
    EXPECT_EQ(ReaderPos(r.get()), 20u);
    EXPECT_EQ(r.HostSeeks(), 3u);
    EXPECT_EQ(r.io().calls[harness::IO_READ], 0u);
    r.io().knobs.failSeekAt = 0;
    EXPECT_EQ(ReaderGetByte(r.get()), 'a' + 20);
  }
}

// Option 112 sizes the buffer in KiB; without it 2048 bytes; 0 gives a reader that is at its
// end at once. A size read from the wrong word, or a reset that skips slots or the failure case.
TEST_F(Reader, LocalUpTakesBufferSizeFromOption) {
  struct Case {
    const char *name;
    bool present;
    uint32_t kib;
    uint32_t expectedSize;
  } cases[] = {
      {"absent", false, 0, 2048},
      {"4 KiB", true, 4, 4096},
      {"zero", true, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetHost();
    if (c.present) {
      harness::OptionSetReadBufferKiB(c.kib);
    } else {
      harness::OptionClearReadBuffer();
    }
    harness::MemoryIo io("hello");
    MboxProc inst;
    std::memset(&inst, 0, sizeof inst);
    MboxReader *reader = nullptr;
    VwLocalUp(io.Io(), &reader, &inst);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Size, c.expectedSize);
    EXPECT_EQ(reader->Io, io.Io());
    EXPECT_EQ(ReaderPos(reader), 0u);
    EXPECT_EQ(ReaderGetByte(reader), c.expectedSize ? 'h' : -1);
    for (int id = 0; id < RTN_ID_LIMIT; id++) {
      EXPECT_EQ(reinterpret_cast<void *>(inst.Out.Slots[id]), reinterpret_cast<void *>(&SODummy))
          << id;
    }
    HostIO *back = nullptr;
    VwLocalDown(reader, &back);
    EXPECT_EQ(back, io.Io());
  }
}

// Set-up must ask the host nothing and leave a reader at offset 0 with nothing buffered; a
// reader of size 0 must end at once and stay inside the one byte its buffer is given.
TEST_F(Reader, InitAsksTheHostNothingAndSizeZeroEndsAtOnce) {
  struct Case {
    const char *name;
    uint32_t size;
    std::string expected;
  } cases[] = {
      {"size 0", 0, " @0"},
      {"size 1", 1, "hello @5"},
      {"size 4", 4, "hello @5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::MemoryIo io("hello");
    std::vector<uint8_t> storage(ReaderBufferBytes(c.size));
    MboxReader reader;
    ReaderInit(&reader, io.Io(), storage.data(), c.size);
    uint64_t calls = 0;
    for (uint64_t n : io.calls) calls += n;
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(reader.Size, c.size);
    EXPECT_EQ(ReaderPos(&reader), 0u);
    ReaderUngetByte(&reader);
    EXPECT_EQ(DrainRendering(&reader), c.expected);
    ReaderUngetByte(&reader);
    ASSERT_EQ(ReaderSeek(&reader, 0, READER_FROM_START), 0);
    EXPECT_EQ(ReaderGetByte(&reader), c.size != 0 ? 'h' : -1);
    EXPECT_GE(reader.Cursor, storage.data());
    EXPECT_LE(reader.Cursor, storage.data() + storage.size());
  }
}

// Each invariant the reader states is asserted in debug builds: a reader broken in one of them
// must stop there. Release builds compile the check away, and the calls only run.
TEST_F(Reader, CheckStopsABrokenReaderInDebugBuilds) {
  struct Case {
    const char *name;
    int32_t remaining;
    uint32_t valid;
    uint32_t cursorAt;
  } cases[] = {
      {"remaining below zero", -1, 4, 4},  {"remaining above valid", 5, 4, 0},
      {"valid above size", 0, 9, 0},       {"cursor not at the next byte", 2, 4, 1},
      {"cursor past the buffer", 0, 4, 9},
  };
  harness::MemoryIo io("abcdefgh");
  std::vector<uint8_t> storage(16);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MboxReader reader;
    ReaderInit(&reader, io.Io(), storage.data(), 8);
    ReaderCheck(&reader);
    reader.Remaining = c.remaining;
    reader.Valid = c.valid;
    reader.Cursor = storage.data() + c.cursorAt;
    EXPECT_DEBUG_DEATH(ReaderCheck(&reader), "");
  }
}

// The host may hand back the null reader VwLocalUp gave it; nothing may be touched, and the
// object it gets back is null.
TEST_F(Reader, LocalDownOfNullReaderGivesNullObject) {
  harness::MemoryIo io("x");
  HostIO *back = io.Io();
  VwLocalDown(nullptr, &back);
  EXPECT_EQ(back, nullptr);
}

// The resume position is the reader's, not the host's.
TEST_F(Reader, StreamTellStoresReaderPosition) {
  TestReader r(Sample(100), 16, false);
  for (int i = 0; i < 21; i++) ReaderGetByte(r.get());
  ReaderUngetByte(r.get());
  MboxProc inst;
  std::memset(&inst, 0, sizeof inst);
  EXPECT_EQ(VwStreamTell(r.get(), &inst), 0);
  EXPECT_EQ(inst.NextPos, 20u);
}

namespace {

/* A host whose Read claims more bytes than it was asked for. */
class OverclaimingIo : public harness::IoObject {
 public:
  OverclaimingIo() { SyncSlots(); }
  uint64_t DataSize() const override { return 1000; }

 protected:
  bool ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got) override {
    for (uint32_t i = 0; i < size; i++) buffer[i] = PatternByte(offset + i);
    *got = size + 100;
    return true;
  }
};

}  // namespace

// A count above the size asked for must not let the reader deliver bytes past its buffer.
TEST_F(Reader, HostClaimingMoreThanAskedIsHeldToTheBuffer) {
  OverclaimingIo io;
  std::vector<uint8_t> storage(8);
  MboxReader reader = MakeReader(io.Io(), storage);
  std::string got;
  for (int i = 0; i < 12; i++) got.push_back(static_cast<char>(ReaderGetByte(&reader)));
  std::string expected;
  for (uint64_t off = 0; off < 12; off++) expected.push_back(static_cast<char>(PatternByte(off)));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(reader.Valid, 8u);
  EXPECT_EQ(ReaderPos(&reader), 12u);
}

// On the 64-bit path a forward offset that would carry the position past 2^63 - 1 stops there
// instead of turning the position negative.
TEST_F(Reader, SixtyFourBitRelativeSeekCannotWrap) {
  TestReader r(Sample(10), 16, false);
  ASSERT_EQ(ReaderGetByte(r.get()), 'a');
  ReaderSeek(r.get(), INT64_MAX, READER_FROM_HERE);
  EXPECT_EQ(ReaderPos(r.get()), static_cast<uint64_t>(INT64_MAX));
  EXPECT_EQ(ReaderGetByte(r.get()), -1);
  EXPECT_EQ(ReaderPos(r.get()), static_cast<uint64_t>(INT64_MAX));
}
