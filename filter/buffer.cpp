/* The growable text buffer in host memory: first allocation, resize, and release. */
#include "filter/mbox_filter.h"

MBOX_EXPORT u16 AllocateMBOXBuffer(MBOXBuffer *buf, u32 size, MboxProc *) {
  if (buf == nullptr) return 0;
  if (buf->Handle == 0) {
    buf->Handle = SYSNativeAlloc(size);
    if (buf->Handle == 0) return 0;
  } else {
    // The host resizes only unlocked handles; a failed resize leaves the old one ours to free.
    SYSNativeUnlock(buf->Handle);
    u64 resized = SYSNativeReAlloc(buf->Handle, size);
    if (resized == 0) {
      // The old block is gone; its address and size must not survive in the record, or a
      // later writer would use freed memory.
      SYSNativeFree(buf->Handle);
      buf->Handle = 0;
      buf->Data = nullptr;
      buf->Size = 0;
      return 0;
    }
    buf->Handle = resized;
  }
  u8 *data = static_cast<u8 *>(SYSNativeLock(buf->Handle));
  if (data == nullptr) {
    SYSNativeFree(buf->Handle);
    buf->Handle = 0;
    buf->Data = nullptr;
    buf->Size = 0;
    return 0;
  }
  buf->Data = data;
  buf->Size = size;
  return 1;
}

MBOX_EXPORT void FreeMBOXBuffer(MBOXBuffer *buf, MboxProc *) {
  if (buf == nullptr) return;
  if (buf->Handle != 0) {
    SYSNativeUnlock(buf->Handle);
    SYSNativeFree(buf->Handle);
  }
  buf->Handle = 0;
  buf->Data = nullptr;
  buf->Size = 0;
  buf->Length = 0;
}
