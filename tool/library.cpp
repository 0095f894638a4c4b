/* Loading the filter for the tool, and naming the file the dynamic loader found. */
#include "tool/library.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <cstring>

namespace tool {

namespace {

/* The file behind a library opened by its soname, as the dynamic loader found it, with the
 * directory made absolute and free of "..": the run path of an installed tool reads
 * "$ORIGIN/../lib". The path is left alone when the loader cannot say. */
void NameLoadedFile(harness::Filter *filter) {
  struct link_map *map = nullptr;
  if (dlinfo(filter->handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
  if (map->l_name == nullptr || map->l_name[0] == '\0') return;
  std::string file = map->l_name;
  std::string::size_type slash = file.rfind('/');
  if (slash == std::string::npos) return;
  char dir[PATH_MAX];
  std::string parent = slash == 0 ? "/" : file.substr(0, slash);
  if (realpath(parent.c_str(), dir) == nullptr) {
    filter->path = file;
    return;
  }
  filter->path =
      std::string(dir) + (std::strcmp(dir, "/") == 0 ? "" : "/") + file.substr(slash + 1);
}

}  // namespace

bool LoadFilterLibrary(const std::string &explicitPath, Library *lib, std::string *error) {
  std::string why;
  if (!harness::LoadFilter(&lib->filter, &why, explicitPath)) {
    *error = "cannot load the filter: " + why + " (set MBOXFILTER_LIBRARY or use --library PATH)";
    return false;
  }
  NameLoadedFile(&lib->filter);
  // The exported pointer aims at a zero byte followed by "ZEP_VER=" and the version number.
  const char *v = lib->filter.version;
  if (v != nullptr && v[0] == '\0' && std::strncmp(v + 1, "ZEP_VER=", 8) == 0) {
    lib->versionText = v + 9;
  }
  return true;
}

}  // namespace tool
