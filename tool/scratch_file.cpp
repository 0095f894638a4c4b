/* Unlinked temporary files. */
#include "tool/scratch_file.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

namespace tool {

int OpenScratchFile(std::string *error) {
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/mboxfilter-scratch-XXXXXX";
  int fd = mkstemp(&path[0]);
  if (fd < 0) {
    *error =
        "cannot make a scratch file in " + path.substr(0, path.rfind('/')) + ": " + strerror(errno);
    return -1;
  }
  // The open descriptor keeps the file usable without its name, and the system frees the space
  // once the last descriptor is closed, even after a crash.
  unlink(path.c_str());
  return fd;
}

}  // namespace tool
