/* Opens the filter's shared object the way the host does (dlopen), decodes its entry table, and
 * offers every entry point as a typed function pointer. The instance and the reader are opaque
 * to the host. */
#ifndef MBOX_HARNESS_LOADER_H
#define MBOX_HARNESS_LOADER_H

#include <string>
#include <vector>

#include "harness/entry_table.h"
#include "host/mboxfilter.h"

namespace harness {

/* A loaded filter: the entry table decoded once (the entry points are its members) and the
 * exports a host reaches by name. */
struct Filter : EntryTable {
  void *handle = nullptr; /* dlopen handle */
  std::string path;       /* the file that was opened */

  /* By name (dlsym). */
  MboxGetRtnsFn VwGetRtns = nullptr;
  MboxGetInfoFn VwGetInfo = nullptr;
  MboxAllocateBufferFn AllocateMBOXBuffer = nullptr;
  MboxFreeBufferFn FreeMBOXBuffer = nullptr;
  u64 (*SODummy)(void) = nullptr;
  const u8 *MboxOverlayId = nullptr; /* MBOX_OVERLAY_ID_BYTES bytes */
  const u8 *MboxInit = nullptr;      /* MBOX_INIT_BYTES bytes */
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
