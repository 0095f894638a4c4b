/* Opens the filter's shared object the way the host does (dlopen), reads its entry table, and
 * offers every entry point as a typed function pointer. The instance and the reader are opaque
 * (void *) to the host. */
#ifndef MBOX_HARNESS_LOADER_H
#define MBOX_HARNESS_LOADER_H

#include <string>
#include <vector>

#include "host/mboxfilter.h"

namespace harness {

/* Slots of the entry table that VwGetRtns fills for version 0xFFFF. */
enum { ENTRY_TABLE_SLOTS = 36, ENTRY_TABLE_VERSION = 0xFFFF };

typedef i32 (*ProgressFn)(u64 data, i64 percent);

struct Filter {
  void *handle = nullptr; /* dlopen handle */
  std::string path;       /* the file that was opened */
  u64 table[ENTRY_TABLE_SLOTS] = {};

  /* From the entry table (slot number in the comment). */
  i32 (*StreamOpen)(void *reader, u64, u64, u64, void *inst) = nullptr;  /* 0 */
  i32 (*StreamSection)(void *reader, void *inst) = nullptr;              /* 1 */
  i32 (*StreamRead)(void *reader, void *inst) = nullptr;                 /* 2 */
  i32 (*StreamTell)(void *reader, void *inst) = nullptr;                 /* 3 */
  i32 (*StreamSeek)(void) = nullptr;                                     /* 4 */
  i32 (*GetInfo)(void *result, u16 query) = nullptr;                     /* 5 */
  void (*GetData)(void *area16, void *inst) = nullptr;                   /* 6 */
  void (*SetData)(const void *area16, void *inst) = nullptr;             /* 7 */
  void (*LocalUp)(HostIO *io, void **reader, void *inst) = nullptr;      /* 8 */
  void (*LocalDown)(void *reader, HostIO **io) = nullptr;                /* 9 */
  void *(*AllocProc)(void) = nullptr;                                    /* 10 */
  void (*FreeProc)(void *inst) = nullptr;                                /* 11 */
  void (*SetUser)(u64 user1, u64 user2, void *inst) = nullptr;           /* 12 */
  void (*SetSoRtn)(u16 id, void (*routine)(void), void *inst) = nullptr; /* 13 */
  void (*StreamClose)(void *reader, void *inst) = nullptr;               /* 14 */
  void (*StreamReadRecord)(void) = nullptr;                              /* 17 */
  i32 (*DoSpecial)(void *reader, u64 request, ProgressFn progress, u64 progressData, u16 *status,
                   u64 unused, void *inst) = nullptr; /* 18 */

  /* By name (dlsym). */
  void (*VwGetRtns)(u64 *table, u16 version) = nullptr;
  i32 (*VwGetInfo)(void *result, u16 query) = nullptr;
  u16 (*AllocateMBOXBuffer)(MBOXBuffer *buf, u32 size, void *inst) = nullptr;
  void (*FreeMBOXBuffer)(MBOXBuffer *buf, void *inst) = nullptr;
  u64 (*SODummy)(void) = nullptr;
  const u8 *MboxOverlayId = nullptr; /* 36 bytes */
  const u8 *MboxInit = nullptr;      /* 264 bytes */
  const char *version = nullptr;     /* the value of the exported pointer */
};

/* Where the library is looked for, always one file: $MBOXFILTER_LIBRARY when set; otherwise
 * the first libmboxfilter.so.N in the directories the dynamic loader searches for the
 * executable's own libraries: LD_LIBRARY_PATH, then the executable's run path (the library's
 * build folder for an executable in the build tree, $ORIGIN/../lib once installed), then the
 * system's directories; and when none has it, the bare soname, which the loader looks up in its
 * cache. No path into a build tree is compiled in, so an installed executable never loads a
 * build tree's library. */
std::vector<std::string> FilterSearchPaths();

/* Opens the library (path, or the search paths when empty) with RTLD_NOW, so a host service the
 * executable does not export fails here and not at the first call; fills *filter. On failure
 * returns false with the reason in *error and leaves nothing open. */
bool LoadFilter(Filter *filter, std::string *error, const std::string &path = std::string());

/* dlcloses the library and clears *filter. */
void UnloadFilter(Filter *filter);

/* The library loaded once for the whole process (thread-safe); null on failure, with the
 * reason in *error when given. */
const Filter *SharedFilter(std::string *error = nullptr);

}  // namespace harness

#endif
