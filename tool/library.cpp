/* Loading the filter with dlopen and reading its entry table. */
#include "tool/library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tool {

namespace {

const char *const kNames[] = {"libmboxfilter.so." MBOXFILTER_SOVERSION, "libmboxfilter.so"};

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  char *slash = std::strrchr(buf, '/');
  if (slash == nullptr) return "";
  *slash = '\0';
  return buf;
}

}  // namespace

std::vector<std::string> LibraryCandidates(const std::string &explicitPath) {
  if (!explicitPath.empty()) return {explicitPath};
  std::vector<std::string> out;
  if (const char *env = std::getenv("MBOXFILTER_LIBRARY")) {
    if (*env) out.push_back(env);
  }
  std::string dir = ExecutableDir();
  if (!dir.empty()) {
    for (const char *name : kNames) out.push_back(dir + "/" + name);
    // bin/mboxfilter beside lib/libmboxfilter.so in an install tree moved as a whole.
    for (const char *name : kNames) {
      out.push_back(dir + "/" MBOXFILTER_INSTALL_RELATIVE_LIBDIR "/" + name);
    }
  }
  for (const char *name : kNames) out.push_back(std::string(MBOXFILTER_INSTALL_LIBDIR) + "/" + name);
  out.push_back(MBOXFILTER_BUILD_LIBRARY);
  return out;
}

bool LoadFilterLibrary(const std::string &explicitPath, Library *lib, std::string *error) {
  std::string lastError = "no candidate";
  for (const std::string &path : LibraryCandidates(explicitPath)) {
    if (explicitPath.empty() && access(path.c_str(), F_OK) != 0) continue;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *why = dlerror();
      lastError = why ? why : path + ": cannot be loaded";
      if (!explicitPath.empty()) break;
      continue;
    }
    auto getRtns = reinterpret_cast<void (*)(uint64_t *, uint16_t)>(dlsym(handle, "VwGetRtns"));
    if (getRtns == nullptr) {
      lastError = path + ": not the mbox filter (no VwGetRtns)";
      dlclose(handle);
      if (!explicitPath.empty()) break;
      continue;
    }
    std::string missing;
    if (!lib->entries.Load(getRtns, &missing)) {
      lastError = path + ": its entry table lacks " + missing;
      dlclose(handle);
      if (!explicitPath.empty()) break;
      continue;
    }
    lib->path = path;
    lib->handle = handle;
    lib->getRtns = getRtns;
    lib->overlayId = static_cast<const uint8_t *>(dlsym(handle, "MboxOverlayId"));
    // The exported pointer aims at a zero byte followed by "ZEP_VER=" and the version number.
    if (auto versionPtr = static_cast<const char *const *>(dlsym(handle, "version"))) {
      const char *v = *versionPtr;
      if (v != nullptr && v[0] == '\0' && std::strncmp(v + 1, "ZEP_VER=", 8) == 0) {
        lib->versionText = v + 9;
      }
    }
    return true;
  }
  *error = "cannot load the filter library: " + lastError +
           " (set MBOXFILTER_LIBRARY or use --library PATH)";
  return false;
}

}  // namespace tool
