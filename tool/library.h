/* Finding and loading the filter, as the real host does: the shared object is opened at run time
 * (harness/loader) and reached only through its entry table and its exported data. */
#ifndef MBOX_TOOL_LIBRARY_H
#define MBOX_TOOL_LIBRARY_H

#include <string>

#include "harness/loader.h"

namespace tool {

struct Library {
  harness::Filter filter;            /* filter.path is the file the dynamic loader opened */
  const char *versionText = nullptr; /* the text after "ZEP_VER="; null when not found */
};

/* Loads the filter from explicitPath when it is not empty, otherwise from where the harness's
 * loader looks (harness::FilterSearchPaths: $MBOXFILTER_LIBRARY when set, else the library by
 * its soname in the loader's directories for this executable, its run path among them). false
 * with one line in *error when it does not load. */
bool LoadFilterLibrary(const std::string &explicitPath, Library *lib, std::string *error);

}  // namespace tool

#endif
