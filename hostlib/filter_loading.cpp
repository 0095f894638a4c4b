/* Loading the filter from the host library: its own place in the global scope, the files tried,
 * and the filters loaded so far. */
#include "hostlib/filter_loading.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "harness/host_memory.h"

namespace hostlib {

namespace {

const char *const kFilterNames[] = {"libmboxfilter.so." MBOXFILTER_SOVERSION, "libmboxfilter.so"};

/* The file this library was loaded from; empty when the loader cannot say. */
std::string OwnPath() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&FilterCandidates), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  return info.dli_fname;
}

/* Opens this library again with RTLD_GLOBAL and RTLD_NOLOAD: nothing is loaded, but its names
 * (the host services among them) join the global scope, where the filter's undefined names are
 * looked up. A program that linked the library has it there already. */
bool JoinGlobalScope(std::string *error) {
  std::string self = OwnPath();
  if (self.empty()) {
    *error = "cannot find the host library's own file to export the host services";
    return false;
  }
  if (dlopen(self.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr) {
    const char *why = dlerror();
    *error = self + ": cannot export the host services: " + (why ? why : "dlopen failed");
    return false;
  }
  return true;
}

struct Loaded {
  std::mutex mutex;
  bool joined = false;
  std::map<std::string, harness::Filter *> byRequest; /* key: the path asked for, "" = search */
};

/* Never destroyed: boxes closed by other static destructors still use their filter. */
Loaded &State() {
  static Loaded *state = new Loaded;
  return *state;
}

}  // namespace

std::vector<std::string> FilterCandidates(const std::string &path) {
  if (!path.empty()) return {path};
  const char *env = std::getenv("MBOXFILTER_LIBRARY");
  if (env != nullptr && *env != '\0') return {env};
  std::vector<std::string> out;
  std::string self = OwnPath();
  size_t slash = self.rfind('/');
  if (slash != std::string::npos) {
    for (const char *name : kFilterNames) out.push_back(self.substr(0, slash + 1) + name);
  }
  for (const std::string &p : harness::FilterSearchPaths()) out.push_back(p);
  return out;
}

const harness::Filter *LoadedFilter(const std::string &path, std::string *error) {
  Loaded &state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto found = state.byRequest.find(path);
  if (found != state.byRequest.end()) return found->second;
  if (!state.joined) {
    if (!JoinGlobalScope(error)) return nullptr;
    // The harness's accounting host is for tests; a program gets the C heap.
    harness::MemorySetPlain(true);
    state.joined = true;
  }
  std::vector<std::string> candidates = FilterCandidates(path);
  bool only = candidates.size() == 1;
  std::string why;
  for (const std::string &candidate : candidates) {
    if (!only && access(candidate.c_str(), F_OK) != 0) continue;
    harness::Filter *filter = new harness::Filter;
    std::string reason;
    if (harness::LoadFilter(filter, &reason, candidate)) {
      state.byRequest[path] = filter;
      return filter;
    }
    delete filter;
    why += (why.empty() ? "" : "; ") + reason;
  }
  if (why.empty()) why = "libmboxfilter.so not found";
  *error = "cannot load the filter: " + why + " (set MBOXFILTER_LIBRARY or filter_library)";
  return nullptr;
}

}  // namespace hostlib
