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
void Take(T *slot, u64 value) {
  *slot = reinterpret_cast<T>(static_cast<uintptr_t>(value));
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
  Sym(f->handle, "VwGetRtns", &f->VwGetRtns, &missing);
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

  f->VwGetRtns(f->table, ENTRY_TABLE_VERSION);
  const u64 *t = f->table;
  Take(&f->StreamOpen, t[0]);
  Take(&f->StreamSection, t[1]);
  Take(&f->StreamRead, t[2]);
  Take(&f->StreamTell, t[3]);
  Take(&f->StreamSeek, t[4]);
  Take(&f->GetInfo, t[5]);
  Take(&f->GetData, t[6]);
  Take(&f->SetData, t[7]);
  Take(&f->LocalUp, t[8]);
  Take(&f->LocalDown, t[9]);
  Take(&f->AllocProc, t[10]);
  Take(&f->FreeProc, t[11]);
  Take(&f->SetUser, t[12]);
  Take(&f->SetSoRtn, t[13]);
  Take(&f->StreamClose, t[14]);
  Take(&f->StreamReadRecord, t[17]);
  Take(&f->DoSpecial, t[18]);
  static const int needed[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18};
  for (int slot : needed) {
    if (t[slot] == 0) {
      *error = f->path + ": entry table slot " + std::to_string(slot) + " is empty";
      return false;
    }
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
  // A bare soname: the dynamic loader looks in LD_LIBRARY_PATH, then in the run path of this
  // executable (the library's build folder, or the install's own library directory), then in
  // the system's library directories.
  return {MBOXFILTER_SONAME};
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
