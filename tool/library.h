/* Finding and loading the filter, as the real host does: the shared object is opened at run time
 * with dlopen and reached only through its entry table and its exported data. */
#ifndef MBOX_TOOL_LIBRARY_H
#define MBOX_TOOL_LIBRARY_H

#include <cstdint>
#include <string>
#include <vector>

#include "harness/records.h"

namespace tool {

struct Library {
  std::string path; /* the file that was loaded */
  void *handle = nullptr;
  void (*getRtns)(uint64_t *table, uint16_t version) = nullptr;
  harness::FilterEntries entries;
  const uint8_t *overlayId = nullptr; /* MboxOverlayId, 36 bytes; null when not exported */
  const char *versionText = nullptr;  /* the text after "ZEP_VER="; null when not found */
};

/* The places tried, in order: the explicit path when given (then only it); the environment
 * variable MBOXFILTER_LIBRARY; beside the tool; the library directory of the tool's install
 * tree; the configured install directory; the build tree. */
std::vector<std::string> LibraryCandidates(const std::string &explicitPath);

/* Loads the first candidate that opens and has an entry table. false with one line in *error
 * naming what was tried and why the last one failed. */
bool LoadFilterLibrary(const std::string &explicitPath, Library *lib, std::string *error);

}  // namespace tool

#endif
