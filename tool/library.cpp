/* Where the tool looks for the filter. */
#include "tool/library.h"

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
    if (*env) return {env};
  }
  std::string dir = ExecutableDir();
  if (!dir.empty()) {
    for (const char *name : kNames) out.push_back(dir + "/" + name);
    // bin/mboxfilter and its library directory, wherever the install tree was moved.
    for (const char *name : kNames) {
      out.push_back(dir + "/" MBOXFILTER_INSTALL_RELATIVE_LIBDIR "/" + name);
    }
  }
  for (const char *name : kNames)
    out.push_back(std::string(MBOXFILTER_INSTALL_LIBDIR) + "/" + name);
  out.push_back(MBOXFILTER_BUILD_LIBRARY);
  return out;
}

bool LoadFilterLibrary(const std::string &explicitPath, Library *lib, std::string *error) {
  std::vector<std::string> candidates = LibraryCandidates(explicitPath);
  bool only = candidates.size() == 1;
  std::string why = "libmboxfilter.so not found";
  for (const std::string &path : candidates) {
    if (!only && access(path.c_str(), F_OK) != 0) continue;
    if (!harness::LoadFilter(&lib->filter, &why, path)) {
      if (only) break;
      continue;
    }
    // The exported pointer aims at a zero byte followed by "ZEP_VER=" and the version number.
    const char *v = lib->filter.version;
    if (v != nullptr && v[0] == '\0' && std::strncmp(v + 1, "ZEP_VER=", 8) == 0) {
      lib->versionText = v + 9;
    }
    return true;
  }
  *error = "cannot load the filter: " + why + " (set MBOXFILTER_LIBRARY or use --library PATH)";
  return false;
}

}  // namespace tool
