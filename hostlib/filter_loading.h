/* How the host library finds and loads the filter. The filter's shared object leaves the host
 * services undefined, and the dynamic linker binds them from the global scope: this library
 * defines them, so it first puts itself in that scope (a program may have opened it with
 * RTLD_LOCAL, as most language runtimes do). Each filter is loaded once per process and kept
 * until the process ends. */
#ifndef MBOX_HOSTLIB_FILTER_LOADING_H
#define MBOX_HOSTLIB_FILTER_LOADING_H

#include <string>
#include <vector>

#include "harness/loader.h"

namespace hostlib {

/* The files tried for the filter, in order: path alone when it is not empty; else
 * $MBOXFILTER_LIBRARY alone when set; else libmboxfilter.so beside this library, then the
 * harness's search paths (beside the program, the build tree, the install directory). */
std::vector<std::string> FilterCandidates(const std::string &path);

/* The filter at path (searched for when path is empty), loaded on first use. Null with one line
 * in *error when none loads. Thread-safe; a failure is not remembered, so a later call tries
 * again. */
const harness::Filter *LoadedFilter(const std::string &path, std::string *error);

}  // namespace hostlib

#endif
