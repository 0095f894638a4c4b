/* Loading the filter: finding the file, dlopen, the entry table and the named exports. */
#include "harness/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace harness {
namespace {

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
  const char *env = std::getenv("MBOXFILTER_LIBRARY");
  if (env != nullptr && *env != '\0') return {env};
  // The directories the dynamic loader searches for this executable's own libraries, in its
  // order: LD_LIBRARY_PATH, the run path ($ORIGIN expanded), the system's directories. They are
  // walked here rather than left to dlopen because dlopen reads the run path of its caller,
  // which under a sanitizer is the sanitizer's runtime and not this executable.
  std::vector<std::string> found;
  if (void *self = ::dlopen(nullptr, RTLD_LAZY)) {
    Dl_serinfo size;
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
      std::vector<unsigned char> area(size.dls_size);
      Dl_serinfo *info = reinterpret_cast<Dl_serinfo *>(area.data());
      *info = size;
      if (::dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned i = 0; i < info->dls_cnt && found.empty(); i++) {
          std::string file = std::string(info->dls_serpath[i].dls_name) + "/" MBOXFILTER_SONAME;
          if (::access(file.c_str(), F_OK) == 0) found.push_back(file);
        }
      }
    }
    ::dlclose(self);
  }
  // Otherwise the bare soname: the loader then tries its cache, or names what it missed.
  if (found.empty()) found.push_back(MBOXFILTER_SONAME);
  return found;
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
