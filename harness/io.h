/* HostIO objects of our host: over a file (64-bit, or 32-bit operations only), over bytes in
 * memory, and a sink that collects written bytes. Every object counts its calls by operation and
 * can fail its n-th Read, Seek or Tell, hand out short reads, and take short writes. */
#ifndef MBOX_HARNESS_IO_H
#define MBOX_HARNESS_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_io.h"

namespace harness {

enum IoOp { IO_READ, IO_WRITE, IO_SEEK, IO_TELL, IO_GETINFO, IO_SEEK64, IO_TELL64, IO_OP_COUNT };

struct IoKnobs {
  bool only32 = false;           /* GetInfo(24) answers 1 and Seek64/Tell64 are null */
  bool infoSays64ButNoTell64 = false; /* GetInfo answers 0 but Tell64 is null */
  uint32_t maxRead = 0;          /* hand out at most this many bytes per Read (0 = no cap) */
  /* Fail the n-th (1-based) call of an operation, once or from then on. 0 = never. */
  uint64_t failReadAt = 0, failSeekAt = 0, failTellAt = 0;
  bool failPersistent = false;
  /* Sink only: accept at most this many bytes in the n-th Write (writeShortAt 1-based). */
  uint64_t writeShortAt = 0;
  uint32_t writeShortBytes = 0;
  bool logCalls = false;         /* keep a text line per call in Log() */
};

/* The base of our objects: HostIO first, so the filter's HostIO * is ours. */
class IoObject {
 public:
  virtual ~IoObject();
  HostIO *Io() { return &io_; }
  static IoObject *From(HostIO *io);

  IoKnobs knobs;
  uint64_t calls[IO_OP_COUNT] = {};
  std::vector<std::string> log; /* "Read 2048 -> 2048", "Seek64 0 100 -> 0", ... */

  uint64_t Position() const { return pos_; }
  void ResetCounts();

 protected:
  IoObject();
  virtual int32_t DoRead(uint8_t *buffer, uint32_t size, uint32_t *got);
  virtual uint64_t DataSize() const = 0;
  virtual uint32_t ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size) = 0;
  uint64_t pos_ = 0;

 private:
  HostIO io_;
  friend struct IoThunks;
};

/* Bytes in memory (the whole input of a test). */
class MemoryIo : public IoObject {
 public:
  explicit MemoryIo(std::string bytes, IoKnobs knobs = IoKnobs());
  const std::string &Bytes() const { return bytes_; }

 protected:
  uint64_t DataSize() const override { return bytes_.size(); }
  uint32_t ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size) override;

 private:
  std::string bytes_;
};

/* A real file opened read-only, read with pread at our own position (POSIX semantics: seeking
 * past the end succeeds, reading there gets 0 bytes). */
class FileIo : public IoObject {
 public:
  /* Opens path; on failure Ok() is false and Error() says why (strerror text). */
  explicit FileIo(const std::string &path, IoKnobs knobs = IoKnobs());
  ~FileIo() override;
  bool Ok() const { return fd_ >= 0; }
  const std::string &Error() const { return error_; }

 protected:
  uint64_t DataSize() const override;
  uint32_t ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size) override;

 private:
  int fd_ = -1;
  std::string error_;
};

/* An output object that collects what the filter writes. Reads get nothing. */
class SinkIo : public IoObject {
 public:
  explicit SinkIo(IoKnobs knobs = IoKnobs());
  std::string written;
  std::vector<uint32_t> writeLengths; /* length offered by each Write */

 protected:
  uint64_t DataSize() const override { return 0; }
  uint32_t ReadAt(uint64_t, uint8_t *, uint32_t) override { return 0; }
};

}  // namespace harness

#endif
