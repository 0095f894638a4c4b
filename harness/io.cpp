/* HostIO objects: the operation thunks shared by all of them, then the memory and file sources
 * of bytes and the sinks. */
#include "harness/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace harness {

/* ---- The operations the filter calls ----
 *
 * Defined in the struct, so that they and their helpers stay inline, and with the logging out
 * of line: a write per line of an extraction goes through here. */

struct IoThunks {
  typedef unsigned long long Wide; /* what %llu prints */

  /* Points the slots at the thunks as the knobs say. */
  static void Sync(IoObject *self) {
    // Runs at construction, in Io() and at the end of each operation, so a knob changed in between
    // reaches the slots by the next sync, and a slot overwritten by the caller is restored.
    HostIO &io = self->io_;
    const IoKnobs &k = self->knobs;
    io.Reserved0 = self;
    io.Read = Read;
    io.Write = Write;
    io.Seek = Seek;
    io.Tell = Tell;
    io.GetInfo = k.noGetInfo ? nullptr : GetInfo;
    io.Seek64 = k.only32 ? nullptr : Seek64;
    // With infoSays64ButNoTell64 alone, GetInfo still answers 0 for the 64-bit position query
    // while this slot is null: a host that contradicts itself.
    io.Tell64 = k.only32 || k.infoSays64ButNoTell64 ? nullptr : Tell64;
  }

  static bool Logging(const IoObject *self) {
    return self->knobs.logCalls || self->trace != nullptr;
  }

  /* Whether the nth call of a family fails under its knob at (0 = never). */
  static bool Fails(IoObject *self, uint64_t nth, uint64_t at) {
    // With at = 3, the third call alone fails, or the third and every later one under
    // failPersistent. Each failure made here is counted in faultsInjected.
    if (at == 0) return false;
    bool hit = self->knobs.failPersistent ? nth >= at : nth == at;
    if (hit) self->faultsInjected++;
    return hit;
  }

  static i32 Read(HostIO *io, u8 *buffer, u32 size, u32 *got) {
    IoObject *self = IoObject::From(io);
    // Incremented before use, so the first call is number 1 and 0 stays free to mean "never" in
    // the knobs.
    uint64_t nth = ++self->calls[IO_READ];
    uint32_t count = 0;
    bool ok = !Fails(self, nth, self->knobs.failReadAt);
    if (ok) {
      uint32_t want = size;
      // A capped read still succeeds: with maxRead 100, a request for 4096 bytes gives at most
      // 100, and the caller has to ask again.
      if (self->knobs.maxRead != 0 && want > self->knobs.maxRead) want = self->knobs.maxRead;
      ok = self->ReadAt(self->pos_, buffer, want, &count);
    }
    // A failed read leaves both the position and the caller's *got as they were.
    if (ok) {
      self->pos_ += count;
      *got = count;
    }
    Sync(self);
    if (Logging(self)) {
      if (ok) {
        self->Note("Read %u -> %u", size, count);
      } else {
        self->Note("Read %u -> fail", size);
      }
    }
    return ok ? 0 : 1;
  }

  static i32 Write(HostIO *io, const u8 *bytes, u32 length, u32 *written) {
    IoObject *self = IoObject::From(io);
    uint64_t nth = ++self->calls[IO_WRITE];
    // Recorded before any fault is decided, so refused and shortened writes appear with the full
    // length offered.
    if (self->offered_ != nullptr) self->offered_->push_back(length);
    uint32_t taken = 0;
    bool ok = !Fails(self, nth, self->knobs.failWriteAt);
    if (ok) {
      uint32_t accept = length;
      const IoKnobs &k = self->knobs;
      bool shortNow =
          k.writeShortAt != 0 && (k.failPersistent ? nth >= k.writeShortAt : nth == k.writeShortAt);
      // With writeShortBytes 10, a write of 80 bytes passes 10 on and can still return 0, so only
      // *written shows the loss. A write of 10 bytes or fewer goes through whole and is not
      // counted as a fault.
      if (shortNow && accept > k.writeShortBytes) {
        accept = k.writeShortBytes;
        self->faultsInjected++;
      }
      ok = self->Take(bytes, accept, &taken);
    }
    *written = taken;
    Sync(self);
    if (Logging(self)) self->Note("Write %u -> %u", length, taken);
    return ok ? 0 : 1;
  }

  /* Shared by both widths; offsets are unsigned distances from the start or past the end. */
  static bool Position(IoObject *self, uint32_t whence, uint64_t offset) {
    // Both callers raise their own entry in calls first, because the number of this call is read
    // back through Seeks().
    if (Fails(self, self->Seeks(), self->knobs.failSeekAt)) return false;
    uint64_t base;
    if (whence == IO_SEEK_START) {
      base = 0;
    } else if (whence == IO_SEEK_END) {
      base = self->DataSize();
    } else {
      // Any other whence is refused, and the position stays put.
      return false;
    }
    // Tested by subtraction because the sum could wrap: base 10 with offset UINT64_MAX - 9 would
    // land on 0. A target past the end of the data is accepted.
    if (offset > UINT64_MAX - base) return false;
    self->pos_ = base + offset;
    return true;
  }

  static i32 Seek(HostIO *io, u32 whence, u32 offset) {
    IoObject *self = IoObject::From(io);
    self->calls[IO_SEEK]++;
    bool ok = Position(self, whence, offset);
    Sync(self);
    if (Logging(self)) self->Note("Seek %u %u -> %s", whence, offset, ok ? "0" : "fail");
    return ok ? 0 : 1;
  }

  static i32 Seek64(HostIO *io, u32 whence, u64 offset) {
    IoObject *self = IoObject::From(io);
    self->calls[IO_SEEK64]++;
    bool ok = Position(self, whence, offset);
    Sync(self);
    if (Logging(self))
      self->Note("Seek64 %u %llu -> %s", whence, static_cast<Wide>(offset), ok ? "0" : "fail");
    return ok ? 0 : 1;
  }

  /* Shared by both widths: counts the call, asks the knob, and logs the position as shown,
   * which is what the width reports. */
  static bool Told(IoObject *self, IoOp op, uint64_t shown) {
    self->calls[op]++;
    // As with seeks, the count is raised before Tells() is asked for the number of this call.
    bool ok = !Fails(self, self->Tells(), self->knobs.failTellAt);
    Sync(self);
    if (Logging(self)) {
      const char *name = op == IO_TELL ? "Tell" : "Tell64";
      if (ok) {
        self->Note("%s -> %llu", name, static_cast<Wide>(shown));
      } else {
        self->Note("%s -> fail", name);
      }
    }
    return ok;
  }

  static i32 Tell(HostIO *io, u32 *position) {
    IoObject *self = IoObject::From(io);
    // From 4 GiB on, only the low 32 bits are reported, with success: position 0x100000005 is
    // told, and logged, as 5.
    uint32_t low = static_cast<uint32_t>(self->pos_);
    if (!Told(self, IO_TELL, low)) return 1;
    *position = low;
    return 0;
  }

  static i32 Tell64(HostIO *io, u64 *position) {
    IoObject *self = IoObject::From(io);
    if (!Told(self, IO_TELL64, self->pos_)) return 1;
    *position = self->pos_;
    return 0;
  }

  static i32 GetInfo(HostIO *io, u32 query, void *) {
    IoObject *self = IoObject::From(io);
    self->calls[IO_GETINFO]++;
    Sync(self);
    i32 status = 1;
    // The 64-bit position query is the one that can succeed; the rest get 1.
    if (query == IO_INFO_POSITION_64) status = self->knobs.only32 ? 1 : 0;
    if (Logging(self)) self->Note("GetInfo %u -> %d", query, status);
    return status;
  }
};

/* ---- IoObject ---- */

IoObject::IoObject() {
  // Clears the HostIO fields that Sync does not set.
  std::memset(&io_, 0, sizeof io_);
  SyncSlots();
}

IoObject::~IoObject() {}

HostIO *IoObject::Io() {
  // Picks up knobs changed since construction before the caller sees the slots.
  SyncSlots();
  return &io_;
}

void IoObject::ResetCounts() {
  // Call numbers restart at 1, so the fail-at knobs count afresh from here. The position, the
  // knobs and the trace are left alone.
  for (uint64_t &c : calls) c = 0;
  faultsInjected = 0;
  log.clear();
}

void IoObject::SyncSlots() { IoThunks::Sync(this); }

void IoObject::Note(const char *format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 127 characters.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (knobs.logCalls) log.push_back(line);
  if (trace != nullptr) trace->push_back(std::string("io ") + line);
}

// Default for objects without a source: success with 0 bytes, which reads as the end of the data.
bool IoObject::ReadAt(uint64_t, uint8_t *, uint32_t, uint32_t *got) {
  *got = 0;
  return true;
}

// Default for objects that are not sinks: Write fails with *written 0.
bool IoObject::Take(const uint8_t *, uint32_t, uint32_t *taken) {
  *taken = 0;
  return false;
}

/* ---- MemoryIo ---- */

MemoryIo::MemoryIo(std::string bytes, IoKnobs k) : kept_(std::move(bytes)) {
  // Points into kept_, whose bytes must therefore stay unchanged while this object is in use.
  data_ = reinterpret_cast<const uint8_t *>(kept_.data());
  size_ = kept_.size();
  knobs = k;
  SyncSlots();
}

// Borrows the bytes: the caller keeps them alive as long as this object may read them.
MemoryIo::MemoryIo(const void *data, uint64_t size, IoKnobs k)
    : data_(static_cast<const uint8_t *>(data)), size_(size) {
  knobs = k;
  SyncSlots();
}

bool MemoryIo::ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got) {
  // With size_ 10 and offset 8, a request for 5 gives 2 bytes; at offset 10 or beyond it gives 0.
  // Comparing before the cast keeps the value within 32 bits.
  uint64_t have = offset < size_ ? size_ - offset : 0;
  uint32_t n = have < size ? static_cast<uint32_t>(have) : size;
  if (n != 0) std::memcpy(buffer, data_ + offset, n);
  *got = n;
  return true;
}

/* ---- FdObject ---- */

FdObject::FdObject(const std::string &path, int flags, IoKnobs k) {
  knobs = k;
  SyncSlots();
  // The mode matters only when flags include O_CREAT. A failed open leaves the object with a
  // negative fd_, no ownership and the reason in error_.
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  owned_ = fd_ >= 0;
  if (fd_ < 0) error_ = std::strerror(errno);
}

// Takes a descriptor the caller already opened and does not claim ownership of it.
FdObject::FdObject(int fd, IoKnobs k) : fd_(fd) {
  knobs = k;
  SyncSlots();
}

FdObject::~FdObject() {
  if (owned_) ::close(fd_);
}

/* ---- FileIo ---- */

FileIo::FileIo(const std::string &path, IoKnobs k) : FdObject(path, O_RDONLY, k) {}

FileIo::FileIo(int fd, IoKnobs k) : FdObject(fd, k) {}

uint64_t FileIo::DataSize() const {
  // Asks the system at each call, so a seek from the end sees the file's current size; a failed
  // query counts as size 0.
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
    // pread may return less than asked, hence the loop. It ignores the descriptor's own offset, so
    // pos_ alone decides where a read starts.
    ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Keeps the first error. If 1000 of 4096 bytes arrived before it, the read succeeds with
      // 1000; only a read that got nothing fails.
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
  // Makes Write record the length of each offered write in writeLengths.
  offered_ = &writeLengths;
  SyncSlots();
}

bool SinkIo::Take(const uint8_t *bytes, uint32_t length, uint32_t *taken) {
  written.append(reinterpret_cast<const char *>(bytes), length);
  *taken = length;
  return true;
}

/* ---- FileSinkIo ---- */

FileSinkIo::FileSinkIo(const std::string &path, IoKnobs k)
    : FdObject(path, O_WRONLY | O_CREAT | O_TRUNC, k) {}

FileSinkIo::FileSinkIo(int fd, IoKnobs k) : FdObject(fd, k) {}

bool FileSinkIo::Take(const uint8_t *bytes, uint32_t length, uint32_t *taken) {
  uint32_t total = 0;
  // An earlier error is sticky: later calls write nothing, so no bytes land after a gap.
  while (total < length && writeError_ == 0) {
    ssize_t n = ::write(fd_, bytes + total, length - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 without an error becomes EIO, which keeps the loop from spinning.
      writeError_ = n < 0 ? errno : EIO;
      error_ = std::strerror(writeError_);
      break;
    }
    total += static_cast<uint32_t>(n);
  }
  // Bytes written before a failure count too.
  bytesWritten_ += total;
  *taken = total;
  return total == length;
}

// For an owned descriptor this works once: it closes and sets fd_ to -1, so a second call returns
// false. A borrowed one stays open and just has its write status reported.
bool FileSinkIo::Finish() {
  if (fd_ < 0) return false;
  if (owned_) {
    // Cleared first so the destructor does not close the descriptor again.
    owned_ = false;
    int rc = ::close(fd_);
    fd_ = -1;
    // close can report a write error that write itself did not; an error already recorded is kept.
    if (rc != 0 && writeError_ == 0) {
      writeError_ = errno;
      error_ = std::strerror(errno);
    }
  }
  return writeError_ == 0;
}

}  // namespace harness
