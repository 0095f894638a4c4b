/* Loading the filter: finding the file, dlopen, the entry table and the named exports. */
#include "harness/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace harness {
namespace {

const char *const LIBRARY_NAMES[] = {"libmboxfilter.so", "libmboxfilter.so.0"};

std::string ExecutableDir() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  char *slash = std::strrchr(path, '/');
  if (slash == nullptr) return std::string();
  *slash = '\0';
  return path;
}

template <typename T>
bool Sym(void *handle, const char *name, T *slot, std::string *missing) {
  void *p = ::dlsym(handle, name);
  if (p == nullptr) {
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
  }
  *slot = reinterpret_cast<T>(p);
  return true;
}

bool Fill(Filter *f, std::string *error) {
  std::string missing;
  Sym(f->handle, MBOX_GET_RTNS_SYMBOL, &f->VwGetRtns, &missing);
  Sym(f->handle, "VwGetInfo", &f->VwGetInfo, &missing);
  Sym(f->handle, "AllocateMBOXBuffer", &f->AllocateMBOXBuffer, &missing);
  Sym(f->handle, "FreeMBOXBuffer", &f->FreeMBOXBuffer, &missing);
  Sym(f->handle, "SODummy", &f->SODummy, &missing);
  Sym(f->handle, "MboxOverlayId", &f->MboxOverlayId, &missing);
  Sym(f->handle, "MboxInit", &f->MboxInit, &missing);
  const char *const *versionPtr = nullptr;
  if (Sym(f->handle, "version", &versionPtr, &missing)) f->version = *versionPtr;
  if (!missing.empty()) {
    *error = f->path + ": missing exports: " + missing;
    return false;
  }

  std::string why;
  if (!DecodeEntryTable(f->VwGetRtns, f, &why)) {
    *error = f->path + ": " + why;
    return false;
  }
  return true;
}

/* A filter loaded by an executable that does not export the services would bind them to
 * nothing (RTLD_NOW then fails) or, worse, to another definition. */
bool ServicesExported(std::string *error) {
  void *p = ::dlsym(RTLD_DEFAULT, "SYSNativeAlloc");
  if (p == reinterpret_cast<void *>(&SYSNativeAlloc)) return true;
  *error =
      "this executable does not export the host services (build it with "
      "mbox_host_executable)";
  return false;
}

}  // namespace

std::vector<std::string> FilterSearchPaths() {
  std::vector<std::string> paths;
  const char *env = std::getenv("MBOXFILTER_LIBRARY");
  if (env != nullptr && *env != '\0') {
    paths.push_back(env);
    return paths;
  }
  std::string dir = ExecutableDir();
  if (!dir.empty()) {
    for (const char *name : LIBRARY_NAMES) paths.push_back(dir + "/" + name);
    for (const char *name : LIBRARY_NAMES) paths.push_back(dir + "/../lib/" + name);
  }
#ifdef MBOXFILTER_BUILD_LIBRARY
  paths.push_back(MBOXFILTER_BUILD_LIBRARY);
#endif
#ifdef MBOXFILTER_INSTALL_LIBDIR
  for (const char *name : LIBRARY_NAMES)
    paths.push_back(std::string(MBOXFILTER_INSTALL_LIBDIR) + "/" + name);
#endif
  return paths;
}

bool LoadFilter(Filter *filter, std::string *error, const std::string &path) {
  *filter = Filter();
  if (!ServicesExported(error)) return false;
  std::vector<std::string> candidates;
  if (!path.empty()) {
    candidates.push_back(path);
  } else {
    candidates = FilterSearchPaths();
  }
  std::string tried;
  for (const std::string &candidate : candidates) {
    bool explicitPath = candidates.size() == 1;
    if (!explicitPath && ::access(candidate.c_str(), F_OK) != 0) continue;
    void *handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *why = ::dlerror();
      tried += std::string(tried.empty() ? "" : "; ") + (why ? why : candidate.c_str());
      continue;
    }
    filter->handle = handle;
    filter->path = candidate;
    if (!Fill(filter, error)) {
      UnloadFilter(filter);
      return false;
    }
    return true;
  }
  *error = tried.empty() ? "libmboxfilter.so not found (set MBOXFILTER_LIBRARY)" : tried;
  return false;
}

void UnloadFilter(Filter *filter) {
  if (filter->handle != nullptr) ::dlclose(filter->handle);
  *filter = Filter();
}

const Filter *SharedFilter(std::string *error) {
  static std::once_flag once;
  static Filter *shared = nullptr;
  static std::string *failure = nullptr;
  std::call_once(once, [] {
    Filter *f = new Filter;
    std::string why;
    if (LoadFilter(f, &why)) {
      shared = f;
    } else {
      delete f;
      failure = new std::string(why);
    }
  });
  if (shared == nullptr && error != nullptr) *error = *failure;
  return shared;
}

}  // namespace harness
