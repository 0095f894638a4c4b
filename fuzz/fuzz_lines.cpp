/* Fuzz target: the buffered reader and the line readers with any reader and line-buffer size.
 *
 * Input: reader-size byte, line-buffer-size byte, flags byte, operation count, then that many
 * (operation, argument) pairs, then the data. Each operation's result, count, stored bytes and
 * the reader's position after it form one log line. The same operations run again over a reader
 * of 64 KiB with 64-bit positioning and whole reads; both logs must agree, since buffer size,
 * short host reads and the 32-bit path must never change what a caller sees. Where the result
 * follows from the bytes alone (single bytes, raw lines, skipping, seeking, the put-back rules)
 * it is also checked against the data directly. */
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "harness/io.h"
#include "input/lines.h"
#include "input/reader.h"
#include "scan/separator.h"

namespace {

enum Op {
  OP_GET_BYTE,
  OP_UNGET_BYTE,
  OP_RAW_LINE,
  OP_HEADER_LINE,
  OP_CLASSIFY,
  OP_SKIP,
  OP_SEPARATOR,
  OP_SEPARATOR_REWIND,
  OP_SEEK_START,
  OP_SEEK_HERE,
  OP_SEEK_END,
  OP_GROWING_HEADER_LINE,
  OP_GROWING_RAW_LINE,
  OP_COUNT
};

struct Setup {
  uint32_t readerSize = 2048;
  uint32_t lineSize = 256;
  bool only32 = false;
  uint32_t maxRead = 0;
  uint16_t dashMode = 0;
  std::vector<std::pair<uint8_t, uint8_t>> ops;
  std::string data;
};

/* Small sizes dominate, with the powers of two and their neighbours that buffer boundaries
 * hide behind. */
uint32_t SizeFromByte(uint8_t b) {
  static const uint32_t kLarge[] = {255,  256,  257,  511,  512,  513,  1023,  1024,
                                    1025, 2047, 2048, 2049, 4096, 8191, 65536, 1u << 20};
  if (b < 240) return b;
  return kLarge[b - 240];
}

Setup ParseSetup(const uint8_t *data, size_t size) {
  Setup s;
  if (size < 4) {
    s.data.assign(reinterpret_cast<const char *>(data), size);
    return s;
  }
  s.readerSize = SizeFromByte(data[0]);
  s.lineSize = SizeFromByte(data[1]);
  uint8_t flags = data[2];
  s.only32 = (flags & 1) != 0;
  s.dashMode = (flags >> 1) & 1;
  static const uint32_t kMaxRead[] = {0, 0, 0, 0, 1, 2, 3, 7, 16, 100, 1000, 4095, 0, 0, 1, 5};
  s.maxRead = kMaxRead[(flags >> 2) & 15];
  size_t at = 4;
  for (unsigned i = 0; i < data[3] && at + 1 < size; i++, at += 2)
    s.ops.push_back({data[at], data[at + 1]});
  s.data.assign(reinterpret_cast<const char *>(data) + at, size - at);
  return s;
}

/* What a raw-line read must give at position pos, from the bytes alone. */
struct RawLineModel {
  int32_t result;
  uint32_t count;
  uint64_t posAfter;
  std::string stored; /* the bytes the reader must have stored, NUL included when it stores one */
};

RawLineModel ModelRawLine(const std::string &d, uint64_t pos, uint32_t size) {
  RawLineModel m{0, 0, pos, ""};
  uint64_t i = pos, n = d.size();
  while (i < n && d[i] != '\n' && d[i] != '\r') i++;
  m.count = static_cast<uint32_t>(i - pos);
  if (i == n) {
    m.result = -1;
    m.posAfter = n;
    m.stored = d.substr(pos, m.count < size ? m.count : size);
    return m;
  }
  bool crAtEnd = false;
  if (d[i] == '\n') {
    i++;
  } else {
    i++;
    if (i == n)
      crAtEnd = true;
    else if (d[i] == '\n')
      i++;
  }
  m.count = static_cast<uint32_t>(i - pos);
  m.posAfter = i;
  if (m.count < size) {
    m.result = crAtEnd ? -1 : 0;
    m.stored = d.substr(pos, m.count) + std::string(1, '\0');
  } else {
    m.result = 1;
    m.stored = d.substr(pos, size);
    m.count += 1;
  }
  return m;
}

/* Where SkipLine must leave the reader, and its result. */
std::pair<int32_t, uint64_t> ModelSkipLine(const std::string &d, uint64_t pos) {
  uint64_t i = pos, n = d.size();
  while (i < n && d[i] != '\n' && d[i] != '\r') i++;
  if (i == n) return {-1, n};
  if (d[i] == '\r' && i + 1 < n && d[i + 1] == '\n') i++;
  return {0, i + 1};
}

class Run {
 public:
  Run(const Setup &s, uint32_t readerSize, bool only32, uint32_t maxRead)
      : s_(s), proc_(new MboxProc()) {
    harness::IoKnobs knobs;
    knobs.only32 = only32;
    knobs.maxRead = maxRead;
    io_.reset(new harness::MemoryIo(s.data, knobs));
    // malloc, as VwLocalUp does, and as many bytes: a zero size still gets one.
    ReaderInit(&reader_, io_->Io(), static_cast<u8 *>(std::malloc(ReaderBufferBytes(readerSize))),
               readerSize);
    proc_->DashFromMode = s.dashMode;
    checkModel_ = readerSize > 0;
  }
  ~Run() { std::free(reader_.Buffer); }

  std::string Go() {
    for (const auto &op : s_.ops) Step(op.first % OP_COUNT, op.second);
    Drain();
    return log_;
  }

 private:
  uint64_t Pos() const { return ReaderPos(&reader_); }

  void Note(const std::string &what, int32_t result, uint32_t count, const u8 *stored,
            uint32_t storedLength) {
    log_ += what + " r=" + std::to_string(result) + " n=" + std::to_string(count);
    if (stored != nullptr)
      log_ += " [" +
              fuzz::Printable(std::string(reinterpret_cast<const char *>(stored), storedLength),
                              1u << 30) +
              "]";
    log_ += " @" + std::to_string(Pos()) + "\n";
  }

  void Expect(bool ok, const std::string &what) {
    if (!ok) fuzz::Fail("line reader disagrees with the bytes: " + what, log_);
  }

  /* A line buffer of exactly size bytes, so that a write past it is caught. */
  u8 *LineBuffer(uint32_t size) {
    if (line_ == nullptr || lineSize_ != size) {
      line_.reset(static_cast<u8 *>(std::malloc(size)));
      lineSize_ = size;
    }
    return line_.get();
  }

  /* Header lines are stored without terminator or NUL. */
  uint32_t StoredLength(int32_t result, uint32_t count, uint32_t size) {
    if (result == READ_LINE_TOO_LONG) return size;
    return count < size ? count : size;
  }

  void RawLine(const char *name, uint32_t size) {
    uint64_t before = Pos();
    u8 *buf = LineBuffer(size);
    uint32_t count = 0xDEADBEEF;
    int32_t r = ReadRawLine(&reader_, buf, size, &count);
    // What the contract says is stored: a NUL follows a line that fits, also one cut off by the
    // end of the data right after its CR; a partial line has none.
    uint32_t stored;
    if (r == READ_LINE_TOO_LONG)
      stored = size;
    else if (r == READ_LINE_WHOLE)
      stored = count + 1;
    else if (count > 0 && count <= size && buf[count - 1] == '\r')
      stored = count + 1;
    else
      stored = count;
    if (stored > size) stored = size;
    Note(name, r, count, buf, stored);
    if (!checkModel_) return;
    RawLineModel m = ModelRawLine(s_.data, before, size);
    Expect(r == m.result && count == m.count && Pos() == m.posAfter, std::string(name) + " result");
    Expect(std::string(reinterpret_cast<const char *>(buf), m.stored.size()) == m.stored,
           std::string(name) + " stored bytes");
  }

  void Step(int op, uint8_t arg) {
    uint64_t before = Pos();
    uint64_t n = s_.data.size();
    bool mayUnget = lastGaveByte_;
    lastGaveByte_ = false;
    switch (op) {
      case OP_UNGET_BYTE:
        if (mayUnget) {
          ReaderUngetByte(&reader_);
          Note("unget", 0, 0, nullptr, 0);
          if (checkModel_) Expect(Pos() == before - 1, "unget position");
          break;
        }
        [[fallthrough]];
      case OP_GET_BYTE: {
        int32_t c = ReaderGetByte(&reader_);
        Note("byte", c, 0, nullptr, 0);
        lastGaveByte_ = c >= 0;
        if (checkModel_) {
          int32_t want = before < n ? static_cast<u8>(s_.data[before]) : -1;
          Expect(c == want && Pos() == (c >= 0 ? before + 1 : before), "byte");
        }
        break;
      }
      case OP_RAW_LINE:
        RawLine("raw", s_.lineSize);
        break;
      case OP_HEADER_LINE: {
        u8 *buf = LineBuffer(s_.lineSize);
        uint32_t count = 0xDEADBEEF;
        int32_t r = ReadHeaderLine(&reader_, buf, s_.lineSize, &count);
        Note("header", r, count, buf, StoredLength(r, count, s_.lineSize));
        if (checkModel_ && r == READ_LINE_TOO_LONG) Expect(Pos() == before, "header line put back");
        break;
      }
      case OP_GROWING_HEADER_LINE: {
        u8 *buf = LineBuffer(s_.lineSize);
        uint32_t count = 0xDEADBEEF;
        int32_t r = ReadHeaderLine(&reader_, buf, s_.lineSize, &count);
        Note("grow-header", r, count, nullptr, 0);
        if (r == READ_LINE_TOO_LONG) {
          uint32_t size = count;
          buf = LineBuffer(size);
          r = ReadHeaderLine(&reader_, buf, size, &count);
          Note("  again", r, count, buf, StoredLength(r, count, size));
        }
        break;
      }
      case OP_GROWING_RAW_LINE: {
        u8 *buf = LineBuffer(s_.lineSize);
        uint32_t count = 0xDEADBEEF;
        int32_t r = ReadRawLine(&reader_, buf, s_.lineSize, &count);
        Note("grow-raw", r, count, nullptr, 0);
        if (r == READ_LINE_TOO_LONG) {
          ReaderSeek(&reader_, static_cast<i64>(before), READER_FROM_START);
          RawLine("  again", count);
        }
        break;
      }
      case OP_CLASSIFY: {
        int32_t code = ClassifyLine(&reader_);
        Note("classify", code, 0, nullptr, 0);
        bool putBack = code == LINE_SUBJECT || code == LINE_SEPARATOR ||
                       code == LINE_CONTENT_LENGTH || code == LINE_FROM || code == LINE_DATE;
        if (checkModel_ && putBack) Expect(Pos() == before, "classify put back");
        if (checkModel_ && code == LINE_EMPTY) Expect(Pos() == before + 1, "empty line");
        break;
      }
      case OP_SKIP: {
        int32_t r = SkipLine(&reader_);
        Note("skip", r, 0, nullptr, 0);
        if (checkModel_) {
          auto m = ModelSkipLine(s_.data, before);
          Expect(r == m.first && Pos() == m.second, "skip");
        }
        break;
      }
      case OP_SEPARATOR:
      case OP_SEPARATOR_REWIND: {
        u16 rewind = op == OP_SEPARATOR_REWIND;
        int32_t r = IsSeparatorLine(&reader_, rewind, proc_.get());
        Note(rewind ? "separator-rewind" : "separator", r, 0, nullptr, 0);
        if (checkModel_ && (rewind || r == LINE_SEPARATOR))
          Expect(Pos() == before, "separator test put back");
        break;
      }
      case OP_SEEK_START: {
        uint64_t target = n * arg / 255;
        int32_t r = ReaderSeek(&reader_, static_cast<i64>(target), READER_FROM_START);
        Note("seek", r, 0, nullptr, 0);
        if (checkModel_) Expect(r == 0 && Pos() == target, "seek from the start");
        break;
      }
      case OP_SEEK_HERE: {
        int64_t offset = static_cast<int8_t>(arg);
        int64_t target = static_cast<int64_t>(before) + offset;
        if (target < 0 || static_cast<uint64_t>(target) > n) break;
        int32_t r = ReaderSeek(&reader_, offset, READER_FROM_HERE);
        Note("seek-here", r, 0, nullptr, 0);
        if (checkModel_) Expect(r == 0 && Pos() == static_cast<uint64_t>(target), "seek from here");
        break;
      }
      case OP_SEEK_END: {
        int32_t r = ReaderSeek(&reader_, 0, READER_FROM_END);
        Note("seek-end", r, 0, nullptr, 0);
        if (checkModel_) Expect(r == 0 && Pos() == n, "seek from the end");
        break;
      }
    }
  }

  /* Reads the rest the way the scan does, so that every input reaches the end of its data;
   * a reader that stops moving is a hang. */
  void Drain() {
    uint64_t budget = 4 * (s_.data.size() + 16);
    for (uint64_t i = 0; i < budget; i++) {
      uint64_t before = Pos();
      int32_t code = ClassifyLine(&reader_);
      Note("drain", code, 0, nullptr, 0);
      if (IsLineEof(code)) return;
      if (code == LINE_OTHER || code == LINE_EMPTY) continue;
      uint32_t count = 0;
      u8 *buf = LineBuffer(s_.lineSize);
      int32_t r = ReadHeaderLine(&reader_, buf, s_.lineSize, &count);
      if (r == READ_LINE_TOO_LONG) {
        uint32_t size = count;
        buf = LineBuffer(size);
        r = ReadHeaderLine(&reader_, buf, size, &count);
        // Only the join case can still overflow; the scan takes it as no memory. Move on.
        if (r == READ_LINE_TOO_LONG) SkipLine(&reader_);
      }
      Note("  line", r, count, nullptr, 0);
      if (checkModel_ && Pos() <= before && !IsLineEof(r))
        fuzz::Fail("drain made no progress", log_);
      if (IsLineEof(r)) return;
    }
    fuzz::Fail("line readers never reached the end of the data", log_);
  }

  struct FreeDeleter {
    void operator()(u8 *p) const { std::free(p); }
  };

  const Setup &s_;
  std::unique_ptr<harness::MemoryIo> io_;
  MboxReader reader_{};
  std::unique_ptr<MboxProc> proc_;
  std::unique_ptr<u8, FreeDeleter> line_;
  uint32_t lineSize_ = 0;
  std::string log_;
  bool lastGaveByte_ = false;
  bool checkModel_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Setup s = ParseSetup(data, size);
  std::string fuzzed = Run(s, s.readerSize, s.only32, s.maxRead).Go();
  // A reader of size 0 sees the end of the data at once; it only has to survive.
  if (s.readerSize == 0) return 0;
  std::string plain = Run(s, 1u << 16, false, 0).Go();
  if (fuzzed != plain)
    fuzz::Fail("reader size " + std::to_string(s.readerSize) + (s.only32 ? " (32-bit)" : "") +
                   " max read " + std::to_string(s.maxRead) + " changed what the line readers give",
               "--- fuzzed\n" + fuzzed + "--- 64 KiB reader\n" + plain);
  return 0;
}
