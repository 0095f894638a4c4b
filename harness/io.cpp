/* HostIO objects: the operation thunks shared by all of them, then the memory and file sources
 * of bytes and the sinks. */
#include "harness/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace harness {

/* ---- The operations the filter calls ---- */

struct IoThunks {
  static std::string Num(uint64_t v) { return std::to_string(v); }

  static i32 Read(HostIO *io, u8 *buffer, u32 size, u32 *got) {
    IoObject *self = IoObject::From(io);
    uint64_t nth = ++self->calls[IO_READ];
    uint32_t count = 0;
    bool ok = !self->Fails(nth, self->knobs.failReadAt);
    if (ok) {
      uint32_t want = size;
      if (self->knobs.maxRead != 0 && want > self->knobs.maxRead) want = self->knobs.maxRead;
      ok = self->ReadAt(self->pos_, buffer, want, &count);
    }
    if (ok) {
      self->pos_ += count;
      *got = count;
    }
    self->SyncSlots();
    if (self->Logging()) self->Note("Read " + Num(size) + " -> " + (ok ? Num(count) : "fail"));
    return ok ? 0 : 1;
  }

  static i32 Write(HostIO *io, const u8 *bytes, u32 length, u32 *written) {
    IoObject *self = IoObject::From(io);
    uint64_t nth = ++self->calls[IO_WRITE];
    self->Offered(length);
    uint32_t taken = 0;
    bool ok = !self->Fails(nth, self->knobs.failWriteAt);
    if (ok) {
      uint32_t accept = length;
      const IoKnobs &k = self->knobs;
      bool shortNow =
          k.writeShortAt != 0 && (k.failPersistent ? nth >= k.writeShortAt : nth == k.writeShortAt);
      if (shortNow && accept > k.writeShortBytes) {
        accept = k.writeShortBytes;
        self->faultsInjected++;
      }
      ok = self->Take(bytes, accept, &taken);
    }
    *written = taken;
    self->SyncSlots();
    if (self->Logging()) self->Note("Write " + Num(length) + " -> " + Num(taken));
    return ok ? 0 : 1;
  }

  /* Shared by both widths; offsets are unsigned distances from the start or past the end. */
  static bool Position(IoObject *self, uint32_t whence, uint64_t offset) {
    if (self->Fails(self->Seeks(), self->knobs.failSeekAt)) return false;
    uint64_t base;
    if (whence == IO_SEEK_START) {
      base = 0;
    } else if (whence == IO_SEEK_END) {
      base = self->DataSize();
    } else {
      return false;
    }
    if (offset > UINT64_MAX - base) return false;
    self->pos_ = base + offset;
    return true;
  }

  static i32 Seek(HostIO *io, u32 whence, u32 offset) {
    IoObject *self = IoObject::From(io);
    self->calls[IO_SEEK]++;
    bool ok = Position(self, whence, offset);
    self->SyncSlots();
    if (self->Logging())
      self->Note("Seek " + Num(whence) + " " + Num(offset) + " -> " + (ok ? "0" : "fail"));
    return ok ? 0 : 1;
  }

  static i32 Seek64(HostIO *io, u32 whence, u64 offset) {
    IoObject *self = IoObject::From(io);
    self->calls[IO_SEEK64]++;
    bool ok = Position(self, whence, offset);
    self->SyncSlots();
    if (self->Logging())
      self->Note("Seek64 " + Num(whence) + " " + Num(offset) + " -> " + (ok ? "0" : "fail"));
    return ok ? 0 : 1;
  }

  static i32 Tell(HostIO *io, u32 *position) {
    IoObject *self = IoObject::From(io);
    self->calls[IO_TELL]++;
    bool ok = !self->Fails(self->Tells(), self->knobs.failTellAt);
    if (ok) *position = static_cast<uint32_t>(self->pos_);
    self->SyncSlots();
    if (self->Logging())
      self->Note(std::string("Tell -> ") + (ok ? Num(static_cast<uint32_t>(self->pos_)) : "fail"));
    return ok ? 0 : 1;
  }

  static i32 Tell64(HostIO *io, u64 *position) {
    IoObject *self = IoObject::From(io);
    self->calls[IO_TELL64]++;
    bool ok = !self->Fails(self->Tells(), self->knobs.failTellAt);
    if (ok) *position = self->pos_;
    self->SyncSlots();
    if (self->Logging()) self->Note(std::string("Tell64 -> ") + (ok ? Num(self->pos_) : "fail"));
    return ok ? 0 : 1;
  }

  static i32 GetInfo(HostIO *io, u32 query, void *) {
    IoObject *self = IoObject::From(io);
    self->calls[IO_GETINFO]++;
    self->SyncSlots();
    i32 status = 1;
    if (query == IO_INFO_POSITION_64) status = self->knobs.only32 ? 1 : 0;
    if (self->Logging()) self->Note("GetInfo " + Num(query) + " -> " + Num(status));
    return status;
  }
};

/* ---- IoObject ---- */

IoObject::IoObject() {
  std::memset(&io_, 0, sizeof io_);
  SyncSlots();
}

IoObject::~IoObject() {}

HostIO *IoObject::Io() {
  SyncSlots();
  return &io_;
}

IoObject *IoObject::From(HostIO *io) { return static_cast<IoObject *>(io->Reserved0); }

void IoObject::ResetCounts() {
  for (uint64_t &c : calls) c = 0;
  faultsInjected = 0;
  log.clear();
}

void IoObject::SyncSlots() {
  io_.Reserved0 = this;
  io_.Read = IoThunks::Read;
  io_.Write = IoThunks::Write;
  io_.Seek = IoThunks::Seek;
  io_.Tell = IoThunks::Tell;
  io_.GetInfo = knobs.noGetInfo ? nullptr : IoThunks::GetInfo;
  io_.Seek64 = knobs.only32 ? nullptr : IoThunks::Seek64;
  io_.Tell64 = knobs.only32 || knobs.infoSays64ButNoTell64 ? nullptr : IoThunks::Tell64;
}

bool IoObject::Logging() const { return knobs.logCalls || trace != nullptr; }

void IoObject::Note(const std::string &line) {
  if (knobs.logCalls) log.push_back(line);
  if (trace != nullptr) trace->push_back("io " + line);
}

bool IoObject::Fails(uint64_t nth, uint64_t at) {
  if (at == 0) return false;
  bool hit = knobs.failPersistent ? nth >= at : nth == at;
  if (hit) faultsInjected++;
  return hit;
}

bool IoObject::Take(const uint8_t *, uint32_t, uint32_t *taken) {
  *taken = 0;
  return false;
}

/* ---- MemoryIo ---- */

MemoryIo::MemoryIo(std::string bytes, IoKnobs k) : kept_(std::move(bytes)) {
  data_ = reinterpret_cast<const uint8_t *>(kept_.data());
  size_ = kept_.size();
  knobs = k;
  SyncSlots();
}

MemoryIo::MemoryIo(const void *data, uint64_t size, IoKnobs k)
    : data_(static_cast<const uint8_t *>(data)), size_(size) {
  knobs = k;
  SyncSlots();
}

bool MemoryIo::ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got) {
  uint64_t have = offset < size_ ? size_ - offset : 0;
  uint32_t n = have < size ? static_cast<uint32_t>(have) : size;
  if (n != 0) std::memcpy(buffer, data_ + offset, n);
  *got = n;
  return true;
}

/* ---- FileIo ---- */

FileIo::FileIo(const std::string &path, IoKnobs k) {
  knobs = k;
  SyncSlots();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  owned_ = fd_ >= 0;
  if (fd_ < 0) error_ = std::strerror(errno);
}

FileIo::FileIo(int fd, IoKnobs k) : fd_(fd) {
  knobs = k;
  SyncSlots();
}

FileIo::~FileIo() {
  if (owned_) ::close(fd_);
}

uint64_t FileIo::DataSize() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool FileIo::ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got) {
  *got = 0;
  // pread takes a signed offset; beyond it nothing can be stored, so it reads as the end.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return true;
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (readError_ == 0) readError_ = errno;
      if (done == 0) return false;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *got = done;
  return true;
}

/* ---- CountingSinkIo ---- */

CountingSinkIo::CountingSinkIo(IoKnobs k) {
  knobs = k;
  SyncSlots();
}

/* ---- SinkIo ---- */

SinkIo::SinkIo(IoKnobs k) {
  knobs = k;
  SyncSlots();
}

void SinkIo::Offered(uint32_t length) { writeLengths.push_back(length); }

bool SinkIo::Take(const uint8_t *bytes, uint32_t length, uint32_t *taken) {
  written.append(reinterpret_cast<const char *>(bytes), length);
  *taken = length;
  return true;
}

/* ---- FileSinkIo ---- */

FileSinkIo::FileSinkIo(const std::string &path, IoKnobs k) {
  knobs = k;
  SyncSlots();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  owned_ = fd_ >= 0;
  if (fd_ < 0) error_ = std::strerror(errno);
}

FileSinkIo::FileSinkIo(int fd, IoKnobs k) : fd_(fd) {
  knobs = k;
  SyncSlots();
}

FileSinkIo::~FileSinkIo() {
  if (owned_) ::close(fd_);
}

bool FileSinkIo::Take(const uint8_t *bytes, uint32_t length, uint32_t *taken) {
  uint32_t total = 0;
  while (total < length && writeError_ == 0) {
    ssize_t n = ::write(fd_, bytes + total, length - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeError_ = n < 0 ? errno : EIO;
      error_ = std::strerror(writeError_);
      break;
    }
    total += static_cast<uint32_t>(n);
  }
  bytesWritten_ += total;
  *taken = total;
  return total == length;
}

bool FileSinkIo::Finish() {
  if (fd_ < 0) return false;
  if (owned_) {
    owned_ = false;
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && writeError_ == 0) {
      writeError_ = errno;
      error_ = std::strerror(errno);
    }
  }
  return writeError_ == 0;
}

}  // namespace harness
