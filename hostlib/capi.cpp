/* The C interface: argument checks at the boundary, then the box. No C++ exception leaves a
 * function here: whatever a box throws becomes a code and a message. */
#include <cstring>
#include <new>

#include "hostlib/box.h"
#include "hostlib/mboxfilter_host.h"

// Exports the C entry points over the C++ Box. The open calls create the box, mbx_close deletes
// it, and the calls in between work on the same handle. A call that can fail first settles null
// handles and bad arguments, clears its output, then runs the box's method through Guarded, so the
// caller finds defined outputs whatever the result. Bad arguments are recorded on the box with
// Fail whenever there is a box to hold them.
#define MBX_API extern "C" __attribute__((visibility("default")))

namespace {

using hostlib::Box;

/* Runs f on the box and turns an escaping exception into the box's failure. Failing never
 * allocates, so reporting the failure cannot throw in turn. */
template <typename F>
int Guarded(mbx_box *box, F &&f) {
  try {
    return f(*box);
  } catch (const std::bad_alloc &) {
    return box->Fail(MBX_E_NO_MEMORY, "out of memory");
  } catch (...) {
    return box->Fail(MBX_E_FILTER, "unexpected failure inside the host library");
  }
}

// Indexed directly by mbx_code, so the order must follow the enum and a new code needs its text at
// the same place: 0 is "no error", 13 the changed mailbox, and 14 is already out of range.
const char *const kCodeTexts[] = {
    "no error",
    "invalid argument",
    "no such mailbox",
    "the mailbox is a directory",
    "permission denied",
    "read error",
    "write error",
    "out of memory",
    "cannot load the filter",
    "the filter failed",
    "no such message",
    "cancelled",
    "buffer too small",
    "the mailbox changed while it was read",
};

}  // namespace

MBX_API const char *mbx_strerror(int code) {
  if (code < 0 || code >= static_cast<int>(sizeof kCodeTexts / sizeof kCodeTexts[0]))
    return "unknown error code";
  return kCodeTexts[code];
}

MBX_API const char *mbx_version(void) { return MBOXFILTER_HOST_VERSION; }

MBX_API uint32_t mbx_features(void) {
#ifdef MBOX_HOSTLIB_EXTRA_FIELDS
  // The two bits together give 3; without the extra fields the answer is 1.
  return MBX_FEATURE_PARALLEL | MBX_FEATURE_EXTRA_FIELDS;
#else
  return MBX_FEATURE_PARALLEL;
#endif
}

MBX_API void mbx_options_init(mbx_options *options) {
  if (options == nullptr) return;
  // Zeroing also makes the pointers null and leaves the numeric settings at 0, which stands for
  // their defaults.
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

MBX_API int mbx_open(const char *path, const mbx_options *options, mbx_box **box) {
  if (box == nullptr) return MBX_E_INVALID;
  *box = new (std::nothrow) mbx_box;
  if (*box == nullptr) return MBX_E_NO_MEMORY;
  // *box is already set here, so a failed open still hands the caller a box that holds the message
  // and must be closed.
  return Guarded(*box, [&](Box &b) { return b.OpenPath(path, options); });
}

MBX_API int mbx_open_fd(int fd, const mbx_options *options, mbx_box **box) {
  if (box == nullptr) return MBX_E_INVALID;
  *box = new (std::nothrow) mbx_box;
  if (*box == nullptr) return MBX_E_NO_MEMORY;
  return Guarded(*box, [&](Box &b) { return b.OpenFd(fd, options); });
}

MBX_API void mbx_close(mbx_box *box) {
  try {
    delete box;
  } catch (...) {
  }
}

MBX_API int mbx_errcode(const mbx_box *box) { return box ? box->Code() : MBX_E_NO_MEMORY; }

MBX_API const char *mbx_errmsg(const mbx_box *box) {
  return box ? box->Message() : mbx_strerror(MBX_E_NO_MEMORY);
}

MBX_API uint64_t mbx_file_size(const mbx_box *box) { return box ? box->FileSize() : 0; }

MBX_API void mbx_set_progress(mbx_box *box, mbx_progress_fn progress, void *data) {
  if (box != nullptr) box->SetProgress(progress, data);
}

MBX_API void mbx_interrupt(mbx_box *box) {
  // Bypasses Guarded, whose failure path would write to a box that another thread may be using.
  if (box != nullptr) box->Interrupt();
}

MBX_API int mbx_next(mbx_box *box, mbx_record *records, size_t capacity, size_t *filled) {
  if (box == nullptr) return MBX_E_INVALID;
  // Cleared before the checks, so a failed call never leaves an old count behind.
  if (filled != nullptr) *filled = 0;
  if (records == nullptr || capacity == 0 || filled == nullptr)
    return box->Fail(MBX_E_INVALID, "mbx_next needs records, a capacity above 0 and filled");
  return Guarded(box, [&](Box &b) { return b.Next(records, capacity, filled); });
}

MBX_API int mbx_rewind(mbx_box *box) {
  if (box == nullptr) return MBX_E_INVALID;
  return Guarded(box, [&](Box &b) { return b.Rewind(); });
}

MBX_API int mbx_count(mbx_box *box, uint64_t *count) {
  if (box == nullptr) return MBX_E_INVALID;
  if (count == nullptr) return box->Fail(MBX_E_INVALID, "mbx_count needs count");
  return Guarded(box, [&](Box &b) { return b.Count(count); });
}

MBX_API int mbx_extract_to_fd(mbx_box *box, int by, uint64_t key, int fd, uint64_t *written) {
  if (box == nullptr) return MBX_E_INVALID;
  uint64_t ignored;
  // Gives the box a valid place to count into when the caller doesn't want the number.
  if (written == nullptr) written = &ignored;
  *written = 0;
  return Guarded(box, [&](Box &b) { return b.ExtractToFd(by, key, fd, written); });
}

MBX_API int mbx_extract_to_buffer(mbx_box *box, int by, uint64_t key, void *buffer, size_t capacity,
                                  size_t *size) {
  if (box == nullptr) return MBX_E_INVALID;
  if (size != nullptr) *size = 0;
  if (size == nullptr || (buffer == nullptr && capacity != 0))
    return box->Fail(MBX_E_INVALID,
                     "mbx_extract_to_buffer needs size, and a buffer unless "
                     "capacity is 0");
  // With a 10-byte message and a capacity of 4, *size becomes 10, 4 bytes are copied and the
  // result is MBX_E_TOO_SMALL. A null buffer with capacity 0 thus asks for the size alone.
  return Guarded(box, [&](Box &b) {
    std::string bytes;
    int rc = b.ExtractToMemory(by, key, &bytes);
    if (rc != MBX_OK) return rc;
    *size = bytes.size();
    size_t n = bytes.size() < capacity ? bytes.size() : capacity;
    // memcpy must not be given a null buffer, even for 0 bytes.
    if (n != 0) std::memcpy(buffer, bytes.data(), n);
    // An exact fit succeeds, as no NUL is added.
    if (bytes.size() > capacity) {
      return b.Fail(MBX_E_TOO_SMALL, "the message has " + std::to_string(bytes.size()) +
                                         " bytes; the buffer holds " + std::to_string(capacity));
    }
    return rc;
  });
}

MBX_API int mbx_extract_bytes(mbx_box *box, int by, uint64_t key, const void **data, size_t *size) {
  if (box == nullptr) return MBX_E_INVALID;
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (data == nullptr || size == nullptr)
    return box->Fail(MBX_E_INVALID, "mbx_extract_bytes needs data and size");
  return Guarded(box, [&](Box &b) {
    // The bytes go into the box's own string, which must outlive this call because *data points
    // into it.
    int rc = b.ExtractToMemory(by, key, &b.extracted);
    if (rc == MBX_OK) {
      *data = b.extracted.data();
      *size = b.extracted.size();
    }
    return rc;
  });
}
