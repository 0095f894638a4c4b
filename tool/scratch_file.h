/* Scratch files: an unlinked temporary file in $TMPDIR (or /tmp) for a message or part too large
 * to hold in memory. Nothing is left behind whatever ends the run. */
#ifndef MBOX_TOOL_SCRATCH_FILE_H
#define MBOX_TOOL_SCRATCH_FILE_H

#include <string>

namespace tool {

/* The open descriptor (read and write, the caller closes it), or -1 with a reason. */
int OpenScratchFile(std::string *error);

}  // namespace tool

#endif
