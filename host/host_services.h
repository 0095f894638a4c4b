/* The host's services as the filter sees them: movable memory handles, the global option query
 * and the lead-byte test. The host process defines them; the shared object leaves them undefined
 * and the dynamic linker binds them to the executable that loads it (which must export them). */
#ifndef MBOX_HOST_SERVICES_H
#define MBOX_HOST_SERVICES_H

#include "host/host_types.h"

MBOX_C_BEGIN

/* Obtains a block of size bytes; 0 on failure. The handle is also the block's address, usable
 * without locking (the header decoder's scratch blocks rely on that). */
u64 SYSNativeAlloc(u32 size);

/* Locks a handle and returns the block's address; null on failure. */
void *SYSNativeLock(u64 handle);

/* Unlocks a handle; the result is not used. */
i32 SYSNativeUnlock(u64 handle);

/* Resizes an unlocked handle. Returns the new handle (the old one is then gone), or 0 with the
 * old handle still valid: the caller must free it. */
u64 SYSNativeReAlloc(u64 handle, u32 size);

/* Gives a handle back; the result is not used. */
i32 SYSNativeFree(u64 handle);

/* Reads a global option into value (size bytes offered in *size); 0 on success. */
i32 UTGetGlobalOption(u32 option, void *value, u32 *size);

/* Nonzero in the low 16 bits when byte begins a two-byte character in charset. */
i32 UTIsLeadByte(u32 charset, u8 byte);

MBOX_C_END

/* The one option the filter asks for: the reader's buffer size in KiB, a u32. */
enum { OPTION_READ_BUFFER_KIB = 112 };

#endif
