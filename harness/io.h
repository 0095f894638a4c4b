/* HostIO objects of our host, the one family the tests, the tool, the fuzzers and the benchmarks
 * use: over bytes in memory (kept or borrowed), over a file (opened by path or a descriptor the
 * caller owns), and sinks that collect written bytes, write them to a file, or only count them.
 * Every object counts its calls by operation, offers 64-bit or 32-bit operations only, and can
 * fail its n-th Read, Seek or Tell, hand out short reads, and take short writes.
 *
 * Positioning follows POSIX: a seek past the end succeeds and a read there gets 0 bytes. Seek and
 * Seek64 take whence 0 (from the start) and 2 (from the end, the offset counted forward past the
 * end as an unsigned distance: the filter only ever passes 0 there); any other whence fails, so a
 * filter that passes 1 is caught. Tell reports the low 32 bits of the position. */
#ifndef MBOX_HARNESS_IO_H
#define MBOX_HARNESS_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_io.h"

namespace harness {

enum IoOp { IO_READ, IO_WRITE, IO_SEEK, IO_TELL, IO_GETINFO, IO_SEEK64, IO_TELL64, IO_OP_COUNT };

struct IoKnobs {
  bool only32 = false;                /* GetInfo(24) answers 1 and Seek64/Tell64 are null */
  bool infoSays64ButNoTell64 = false; /* GetInfo answers 0 but Tell64 is null */
  bool noGetInfo = false;             /* the GetInfo slot itself is null */
  uint32_t maxRead = 0;               /* hand out at most this many bytes per Read (0 = no cap) */
  /* Fail the n-th (1-based) call of an operation, once or from then on. 0 = never. Seeks count
   * Seek and Seek64 together, tells Tell and Tell64. Counted from creation or ResetCounts. A
   * failed call returns 1 and stores nothing (the position stays). */
  uint64_t failReadAt = 0, failSeekAt = 0, failTellAt = 0, failWriteAt = 0;
  bool failPersistent = false;
  /* Accept at most writeShortBytes bytes in the n-th Write (1-based; with failPersistent in
   * every later one too). *written always tells what was taken. */
  uint64_t writeShortAt = 0;
  uint32_t writeShortBytes = 0;
  bool logCalls = false; /* keep a text line per call in log */
};

/* The base of our objects. Slot 0 of the HostIO (the host's own, never touched by the filter)
 * points back at the object, so the filter's HostIO * leads to it. The knobs may be changed at
 * any time; the slots follow them before the next call returns to the filter. */
class IoObject {
 public:
  virtual ~IoObject();
  IoObject(const IoObject &) = delete;
  IoObject &operator=(const IoObject &) = delete;

  HostIO *Io();
  static IoObject *From(HostIO *io) { return static_cast<IoObject *>(io->Reserved0); }

  IoKnobs knobs;
  uint64_t calls[IO_OP_COUNT] = {};
  uint64_t faultsInjected = 0;
  /* One line per call when knobs.logCalls: "Read 2048 -> 2048", "Read 2048 -> fail",
   * "Write 10 -> 10", "Seek 0 100 -> 0", "Seek64 2 0 -> 0", "Tell -> 100", "Tell64 -> fail",
   * "GetInfo 24 -> 0". */
  std::vector<std::string> log;
  /* When set, every call also appends its log line, prefixed "io ", to these lines (a Recorder's
   * lines), so a test sees host I/O in order with the output calls. */
  std::vector<std::string> *trace = nullptr;

  uint64_t Position() const { return pos_; }
  /* Moves the host's position behind the filter's back. */
  void SetPosition(uint64_t pos) { pos_ = pos; }
  /* Total of one family: IO_SEEK gives Seek + Seek64, IO_TELL gives Tell + Tell64. */
  uint64_t Seeks() const { return calls[IO_SEEK] + calls[IO_SEEK64]; }
  uint64_t Tells() const { return calls[IO_TELL] + calls[IO_TELL64]; }
  /* Clears calls, faultsInjected and log; fault numbering starts again. */
  void ResetCounts();
  virtual uint64_t DataSize() const = 0;

 protected:
  IoObject();
  /* Reads up to size bytes at offset; false on a read error. A sink's reads get nothing. */
  virtual bool ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got);
  /* Takes length bytes; false on a write error (then *taken says how many went). */
  virtual bool Take(const uint8_t *bytes, uint32_t length, uint32_t *taken);
  /* Points the slots at the thunks as the knobs say; constructors call it after setting them. */
  void SyncSlots();
  uint64_t pos_ = 0;
  /* When set, gets the length of every Write before any short-write knob cuts it. */
  std::vector<uint32_t> *offered_ = nullptr;

 private:
  /* Adds one call's log line (printf-style), kept apart from the thunks' fast path. */
  void Note(const char *format, ...) __attribute__((format(printf, 2, 3)));
  HostIO io_;
  friend struct IoThunks;
};

/* Bytes in memory: the whole input of a test (kept), or a benchmark's mailbox (borrowed). */
class MemoryIo : public IoObject {
 public:
  /* Keeps its own copy of bytes. */
  explicit MemoryIo(std::string bytes, IoKnobs knobs = IoKnobs());
  /* Reads the size bytes at data, which the caller keeps alive and unchanged meanwhile. */
  MemoryIo(const void *data, uint64_t size, IoKnobs knobs = IoKnobs());
  uint64_t DataSize() const override { return size_; }

 protected:
  bool ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got) override;

 private:
  std::string kept_;
  const uint8_t *data_;
  uint64_t size_;
};

/* What the file objects share: a descriptor, either opened from a path (and closed at the end)
 * or the caller's (who owns it and keeps it open meanwhile). */
class FdObject : public IoObject {
 public:
  ~FdObject() override;
  /* False when the path could not be opened; Error() then says why (strerror text). */
  bool Ok() const { return fd_ >= 0; }
  const std::string &Error() const { return error_; }

 protected:
  FdObject(const std::string &path, int flags, IoKnobs knobs);
  FdObject(int fd, IoKnobs knobs);
  int fd_ = -1;
  bool owned_ = false;
  std::string error_;
};

/* A file read with pread at our own 64-bit position, so files above 4 GiB (sparse ones in
 * tests) work. A read that fails before it got any byte fails (the filter takes that as the end
 * of the data, as the host contract has it); one that fails later hands out what it got. Either
 * way the first failure's errno is kept, so the tool can report it. */
class FileIo : public FdObject {
 public:
  /* Opens path read-only. */
  explicit FileIo(const std::string &path, IoKnobs knobs = IoKnobs());
  /* Reads the caller's open descriptor fd. */
  explicit FileIo(int fd, IoKnobs knobs = IoKnobs());
  /* errno of the first read that failed, 0 while none has. */
  int ReadError() const { return readError_; }
  uint64_t DataSize() const override;

 protected:
  bool ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got) override;

 private:
  int readError_ = 0;
};

/* An output object that collects what the filter writes. Reads get nothing. */
class SinkIo : public IoObject {
 public:
  explicit SinkIo(IoKnobs knobs = IoKnobs());
  std::string written;
  std::vector<uint32_t> writeLengths; /* length offered by each Write */
  uint64_t DataSize() const override { return written.size(); }

 protected:
  bool Take(const uint8_t *bytes, uint32_t length, uint32_t *taken) override;
};

/* An output object that takes every byte and keeps only their count, so that a benchmark's
 * extraction costs the filter's copy and nothing more. Reads get nothing. */
class CountingSinkIo : public IoObject {
 public:
  explicit CountingSinkIo(IoKnobs knobs = IoKnobs());
  uint64_t DataSize() const override { return taken_; }

 protected:
  bool Take(const uint8_t *, uint32_t length, uint32_t *taken) override {
    taken_ += length;
    *taken = length;
    return true;
  }

 private:
  uint64_t taken_ = 0;
};

/* An output object over a file. A write that fails or that the system cuts short keeps its
 * errno (EIO when the system took nothing), and from then on every Write takes nothing: the
 * caller reports the failure rather than keep a copy with a hole in it. Reads get nothing. */
class FileSinkIo : public FdObject {
 public:
  /* Creates (or truncates) path for writing; Finish, or the end, closes it. */
  explicit FileSinkIo(const std::string &path, IoKnobs knobs = IoKnobs());
  /* Writes to the caller's open descriptor fd. */
  explicit FileSinkIo(int fd, IoKnobs knobs = IoKnobs());
  /* errno of the first write that failed, 0 while none has. */
  int WriteError() const { return writeError_; }
  /* Closes a file this object opened; false (with Error()) when a write or the close failed. */
  bool Finish();
  uint64_t DataSize() const override { return bytesWritten_; }

 protected:
  bool Take(const uint8_t *bytes, uint32_t length, uint32_t *taken) override;

 private:
  int writeError_ = 0;
  uint64_t bytesWritten_ = 0;
};

}  // namespace harness

#endif
