/* The tool's commands. Each returns its exit status and reports its own errors, one line each. */
#ifndef MBOX_TOOL_COMMANDS_H
#define MBOX_TOOL_COMMANDS_H

#include "tool/library.h"
#include "tool/tool.h"

namespace tool {

int RunList(const Library &lib, const Options &opt);
int RunCount(const Library &lib, const Options &opt);
int RunExtract(const Library &lib, const Options &opt);
int RunSplit(const Library &lib, const Options &opt);
int RunInfo(const Library &lib, const Options &opt);
/* 0 when no place was found where the filter and most mail readers differ, 1 when one was, 2
 * when a file could not be checked. */
int RunCheck(const Library &lib, const Options &opt);

/* The filter's version as the library reports it, readable: "0.1.0, build 0.0" for the version
 * text "0.1.0.0.0" (three numbers of the release, two of the build); other texts as they are. */
std::string ReadableFilterVersion(const Library &lib);

}  // namespace tool

#endif
