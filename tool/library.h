/* Finding and loading the filter, as the real host does: the shared object is opened at run time
 * (harness/loader) and reached only through its entry table and its exported data. */
#ifndef MBOX_TOOL_LIBRARY_H
#define MBOX_TOOL_LIBRARY_H

#include <string>
#include <vector>

#include "harness/loader.h"

namespace tool {

struct Library {
  harness::Filter filter;
  const char *versionText = nullptr; /* the text after "ZEP_VER="; null when not found */
};

/* The places tried, in order: the explicit path when given (then only it); the environment
 * variable MBOXFILTER_LIBRARY; beside the tool; the library directory of the tool's own
 * install tree; the configured install directory; the build tree. */
std::vector<std::string> LibraryCandidates(const std::string &explicitPath);

/* Loads the first candidate that exists. false with one line in *error when none loads. */
bool LoadFilterLibrary(const std::string &explicitPath, Library *lib, std::string *error);

}  // namespace tool

#endif
