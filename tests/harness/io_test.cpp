/* Our HostIO objects, driven through the HostIO slots as the filter drives them. */
#include "harness/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "harness/recorder.h"
#include "tests/support/host_test.h"

namespace {

using harness::FileIo;
using harness::FileSinkIo;
using harness::IoKnobs;
using harness::MemoryIo;
using harness::SinkIo;

/* Runs a script of HostIO calls and renders each result. Steps, blank-separated:
 *   rN    Read N bytes        -> "abc" (the bytes), "-" for none, "fail"
 *   s:W:O Seek whence offset  -> "ok" or "fail";   S:W:O the same with Seek64
 *   t     Tell                -> position or "fail"; T the same with Tell64
 *   i     GetInfo 24          -> its status */
std::string RunScript(HostIO *io, const std::string &script) {
  std::istringstream in(script);
  std::string step, out;
  while (in >> step) {
    std::string r;
    if (step[0] == 'r') {
      u32 want = static_cast<u32>(std::stoul(step.substr(1)));
      std::string buf(want, '\0');
      u32 got = 0xDEAD;
      if (IoRead(io, reinterpret_cast<u8 *>(&buf[0]), want, &got) != 0) {
        r = "fail";
      } else {
        r = got == 0 ? "-" : buf.substr(0, got);
      }
    } else if (step[0] == 's' || step[0] == 'S') {
      size_t colon = step.find(':', 2);
      u32 whence = static_cast<u32>(std::stoul(step.substr(2, colon - 2)));
      u64 offset = std::stoull(step.substr(colon + 1));
      i32 status = step[0] == 's' ? IoSeek(io, whence, static_cast<u32>(offset))
                                  : IoSeek64(io, whence, offset);
      r = status == 0 ? "ok" : "fail";
    } else if (step == "t") {
      u32 pos = 0;
      r = IoTell(io, &pos) == 0 ? std::to_string(pos) : "fail";
    } else if (step == "T") {
      u64 pos = 0;
      r = IoTell64(io, &pos) == 0 ? std::to_string(pos) : "fail";
    } else if (step == "i") {
      r = std::to_string(io->GetInfo(io, IO_INFO_POSITION_64, nullptr));
    }
    if (!out.empty()) out += ' ';
    out += r;
  }
  return out;
}

struct Case {
  const char *name;
  IoKnobs knobs;
  const char *script;
  const char *expected;
};

IoKnobs Knobs(void (*set)(IoKnobs &)) {
  IoKnobs k;
  set(k);
  return k;
}

class HostIo : public HostTest {};

/* Positions and reads over "hello": catches a wrong end-relative seek, a failed seek past the
 * end (POSIX lets it succeed), a read there that is not 0 bytes, an accepted whence 1, and the
 * fault knobs failing the wrong call or failing it more than once. */
TEST_F(HostIo, ScriptsOverMemory) {
  const Case cases[] = {
      {"read through", IoKnobs(), "r2 r2 r2 r2 T", "he ll o - 5"},
      {"seek from start", IoKnobs(), "S:0:3 r9 t", "ok lo 5"},
      {"seek from end", IoKnobs(), "S:2:0 T s:2:0 t r1", "ok 5 ok 5 -"},
      {"past the end", IoKnobs(), "S:0:100 r4 T S:2:7 T", "ok - 100 ok 12"},
      {"whence 1 refused", IoKnobs(), "S:0:2 S:1:1 s:1:1 T", "ok fail fail 2"},
      {"short reads", Knobs([](IoKnobs &k) { k.maxRead = 2; }), "r5 r5 r5 r5", "he ll o -"},
      {"second read fails once", Knobs([](IoKnobs &k) { k.failReadAt = 2; }), "r1 r1 r1 T",
       "h fail e 2"},
      {"second read fails on", Knobs([](IoKnobs &k) {
         k.failReadAt = 2;
         k.failPersistent = true;
       }),
       "r1 r1 r1 T", "h fail fail 1"},
      {"seeks count both widths", Knobs([](IoKnobs &k) { k.failSeekAt = 2; }),
       "s:0:1 S:0:2 S:0:3 T", "ok fail ok 3"},
      {"tells count both widths", Knobs([](IoKnobs &k) { k.failTellAt = 3; }), "t T t T",
       "0 0 fail 0"},
      {"64-bit offered", IoKnobs(), "i", "0"},
      {"32-bit only", Knobs([](IoKnobs &k) { k.only32 = true; }), "i s:0:4 t r9", "1 ok 4 o"},
  };
  static const char kBorrowed[] = "hello";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryIo kept("hello", c.knobs);
    EXPECT_EQ(RunScript(kept.Io(), c.script), c.expected);
    MemoryIo borrowed(kBorrowed, 5, c.knobs);
    EXPECT_EQ(RunScript(borrowed.Io(), c.script), c.expected);
  }
}

/* The filter chooses its positioning from GetInfo and the two 64-bit slots together; each mode
 * must present exactly its slots, also after a knob changes mid-document. */
TEST_F(HostIo, SlotsFollowTheMode) {
  MemoryIo io("x");
  HostIO *h = io.Io();
  EXPECT_EQ(harness::IoObject::From(h), &io);
  EXPECT_TRUE(IoHas64(h));
  EXPECT_NE(h->Seek64, nullptr);
  EXPECT_NE(h->Tell64, nullptr);
  EXPECT_EQ(h->Reserved6, nullptr);

  io.knobs.only32 = true;
  EXPECT_EQ(h->GetInfo(h, IO_INFO_POSITION_64, nullptr), 1);  // the call itself resyncs
  EXPECT_EQ(h->Seek64, nullptr);
  EXPECT_EQ(h->Tell64, nullptr);
  EXPECT_FALSE(IoHas64(h));

  io.knobs.only32 = false;
  io.knobs.infoSays64ButNoTell64 = true;
  EXPECT_EQ(h->GetInfo(h, IO_INFO_POSITION_64, nullptr), 0);
  EXPECT_NE(h->Seek64, nullptr);
  EXPECT_EQ(h->Tell64, nullptr);
  EXPECT_FALSE(IoHas64(h));

  io.knobs.infoSays64ButNoTell64 = false;
  io.knobs.noGetInfo = true;
  h = io.Io();
  EXPECT_EQ(h->GetInfo, nullptr);
  EXPECT_FALSE(IoHas64(h));
}

/* On the 32-bit pair the host reports only the low 32 bits; the 64-bit pair the whole. */
TEST_F(HostIo, TellReportsLow32Bits) {
  MemoryIo io("");
  io.SetPosition((1ull << 32) + 16);
  EXPECT_EQ(RunScript(io.Io(), "t T"), "16 4294967312");
  EXPECT_EQ(RunScript(io.Io(), "s:0:2147483664 T"), "ok 2147483664");
}

/* Tests assert on call counts ("an in-buffer seek calls no host seek") and on the log. */
TEST_F(HostIo, CountsAndLogsEveryCall) {
  MemoryIo io("hello", Knobs([](IoKnobs &k) {
                k.logCalls = true;
                k.failTellAt = 1;
              }));
  RunScript(io.Io(), "i S:0:1 r3 t T s:2:0 r1");
  EXPECT_EQ(io.calls[harness::IO_READ], 2u);
  EXPECT_EQ(io.calls[harness::IO_SEEK], 1u);
  EXPECT_EQ(io.calls[harness::IO_SEEK64], 1u);
  EXPECT_EQ(io.Seeks(), 2u);
  EXPECT_EQ(io.Tells(), 2u);
  EXPECT_EQ(io.calls[harness::IO_GETINFO], 1u);
  EXPECT_EQ(io.faultsInjected, 1u);
  std::string log;
  for (const std::string &line : io.log) log += line + "\n";
  EXPECT_EQ(log, Lines({"GetInfo 24 -> 0", "Seek64 0 1 -> 0", "Read 3 -> 3", "Tell -> fail",
                        "Tell64 -> 4", "Seek 2 0 -> 0", "Read 1 -> 0"}));
  io.ResetCounts();
  EXPECT_EQ(io.calls[harness::IO_READ], 0u);
  EXPECT_TRUE(io.log.empty());
}

/* With trace set, host I/O appears in order among the output calls. */
TEST_F(HostIo, TraceGoesIntoARecorder) {
  harness::Recorder rec;
  MemoryIo io("ab");
  io.trace = &rec.lines;
  rec.Add("mark 13");
  RunScript(io.Io(), "r1");
  EXPECT_EQ(rec.Trace(), "mark 13\nio Read 1 -> 1\n");
}

/* Short writes end an extraction; the sink must store *written every time and keep the offered
 * lengths, so tests can tell one Write per line. */
TEST_F(HostIo, SinkCollectsAndShortensWrites) {
  struct WriteCase {
    const char *name;
    IoKnobs knobs;
    const char *expectedWritten;
    const char *expectedCounts;  // *written of each of three writes "abc", "de", "fgh"
  };
  const WriteCase cases[] = {
      {"whole", IoKnobs(), "abcdefgh", "3 2 3"},
      {"second short", Knobs([](IoKnobs &k) {
         k.writeShortAt = 2;
         k.writeShortBytes = 1;
       }),
       "abcdfgh", "3 1 3"},
      {"short from the second on", Knobs([](IoKnobs &k) {
         k.writeShortAt = 2;
         k.writeShortBytes = 0;
         k.failPersistent = true;
       }),
       "abc", "3 0 0"},
      {"failed write", Knobs([](IoKnobs &k) { k.failWriteAt = 1; }), "defgh", "0 2 3"},
  };
  auto writeThree = [](HostIO *h) {
    std::string counts;
    for (const char *piece : {"abc", "de", "fgh"}) {
      u32 written = 0xDEAD;
      IoWrite(h, reinterpret_cast<const u8 *>(piece), static_cast<u32>(std::strlen(piece)),
              &written);
      counts += (counts.empty() ? "" : " ") + std::to_string(written);
    }
    return counts;
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    SinkIo sink(c.knobs);
    EXPECT_EQ(writeThree(sink.Io()), c.expectedCounts);
    EXPECT_EQ(sink.written, c.expectedWritten);
    EXPECT_EQ(sink.writeLengths, (std::vector<uint32_t>{3, 2, 3}));
    // The counting sink takes the same bytes and keeps only their number.
    harness::CountingSinkIo counter(c.knobs);
    EXPECT_EQ(writeThree(counter.Io()), c.expectedCounts);
    EXPECT_EQ(counter.DataSize(), std::strlen(c.expectedWritten));
  }
}

/* Reading objects refuse writes; a sink reads nothing. */
TEST_F(HostIo, WrongDirectionCallsFailQuietly) {
  MemoryIo in("abc");
  u32 written = 0xDEAD;
  EXPECT_NE(IoWrite(in.Io(), reinterpret_cast<const u8 *>("x"), 1, &written), 0);
  EXPECT_EQ(written, 0u);
  SinkIo sink;
  EXPECT_EQ(RunScript(sink.Io(), "r4"), "-");
}

std::string TempPath(const char *name) { return ::testing::TempDir() + "/" + name; }

/* A real file behaves as the memory object does, and missing files say why. */
TEST_F(HostIo, FileReadsLikeMemory) {
  std::string path = TempPath("hostio_small.txt");
  {
    FileSinkIo out(path);
    ASSERT_TRUE(out.Ok()) << out.Error();
    u32 written = 0;
    IoWrite(out.Io(), reinterpret_cast<const u8 *>("hello"), 5, &written);
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(out.Finish());
  }
  FileIo file(path);
  ASSERT_TRUE(file.Ok()) << file.Error();
  MemoryIo memory("hello");
  const char *script = "r2 S:0:4 r9 r1 S:2:0 T S:0:50 r1 t";
  EXPECT_EQ(RunScript(file.Io(), script), RunScript(memory.Io(), script));
  ::unlink(path.c_str());

  FileIo missing(TempPath("no_such_file_here"));
  EXPECT_FALSE(missing.Ok());
  EXPECT_FALSE(missing.Error().empty());
}

/* The tool's objects over descriptors it owns: they read and write as the path ones do, leave
 * the descriptor open, and keep the errno of the first failure for the tool to report. After a
 * failed write nothing more goes out, even where the descriptor would take it: a copy with a
 * hole in it is worse than a short one. */
TEST_F(HostIo, DescriptorObjectsKeepTheirFirstError) {
  std::string path = TempPath("hostio_fd.txt");
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  {
    FileSinkIo sink(out);
    u32 written = 0;
    EXPECT_EQ(IoWrite(sink.Io(), reinterpret_cast<const u8 *>("hello"), 5, &written), 0);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(sink.WriteError(), 0);
    EXPECT_TRUE(sink.Finish());
  }
  EXPECT_EQ(::write(out, "!", 1), 1) << "the sink closed a descriptor it does not own";
  ::close(out);

  int in = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  {
    FileIo file(in);
    EXPECT_EQ(RunScript(file.Io(), "r2 S:2:0 T S:0:4 r9"), "he ok 6 ok o!");
    EXPECT_EQ(file.ReadError(), 0);
  }
  char byte;
  EXPECT_EQ(::pread(in, &byte, 1, 0), 1) << "the input closed a descriptor it does not own";
  ::close(in);
  ::unlink(path.c_str());

  int dir = ::open(::testing::TempDir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  {
    FileIo file(dir);
    EXPECT_EQ(RunScript(file.Io(), "r4 r4"), "fail fail");
    EXPECT_EQ(file.ReadError(), EISDIR);
  }
  ::close(dir);

  int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  int good =
      ::open(TempPath("hostio_after_failure.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(good, 0);
  FileSinkIo sink(full);
  u32 written = 0xDEAD;
  EXPECT_NE(IoWrite(sink.Io(), reinterpret_cast<const u8 *>("abc"), 3, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(sink.WriteError(), ENOSPC);
  ASSERT_EQ(::dup2(good, full), full);  // the descriptor would take bytes now
  EXPECT_NE(IoWrite(sink.Io(), reinterpret_cast<const u8 *>("de"), 2, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(sink.WriteError(), ENOSPC);
  EXPECT_EQ(sink.DataSize(), 0u);
  EXPECT_FALSE(sink.Finish());
  EXPECT_EQ(::lseek(good, 0, SEEK_END), 0);
  ::close(full);
  ::close(good);
  ::unlink(TempPath("hostio_after_failure.txt").c_str());
}

/* Mailboxes above 4 GiB must be addressable through the 64-bit pair; a sparse file keeps the
 * test cheap. */
TEST_F(HostIo, FileAbove4GiB) {
  std::string path = TempPath("hostio_sparse.bin");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const off_t at = (static_cast<off_t>(5) << 30) + 10;
  ASSERT_EQ(::pwrite(fd, "tail", 4, at), 4);
  ::close(fd);
  FileIo file(path);
  ASSERT_TRUE(file.Ok());
  EXPECT_EQ(file.DataSize(), static_cast<uint64_t>(at) + 4);
  EXPECT_EQ(RunScript(file.Io(), "S:0:5368709130 r8 T S:2:0 T t"),
            "ok tail 5368709134 ok 5368709134 1073741838");
  ::unlink(path.c_str());
}

}  // namespace
