/* Output files put in place only when complete. */
#include "tool/atomic_file.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tool/tool.h"

namespace tool {

bool AtomicFile::Create(const std::string &path, std::string *error) {
  path_ = path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  temp_ = (slash == std::string::npos ? "" : dir) + "." + base + ".part-XXXXXX";
  fd_ = mkstemp(&temp_[0]);
  if (fd_ < 0) {
    *error = ErrnoText(path, errno);
    temp_.clear();
    return false;
  }
  // mkstemp makes the file private; the result gets the permissions of any new file.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  return true;
}

bool AtomicFile::Commit(bool replace, std::string *error) {
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    *error = ErrnoText(path_, errno);
    return false;
  }
  if (replace) {
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
      *error = ErrnoText(path_, errno);
      return false;
    }
  } else if (link(temp_.c_str(), path_.c_str()) != 0) {
    // A hard link fails where the name exists, so no file is ever overwritten.
    *error = errno == EEXIST ? path_ + ": file exists (use --force to replace it)"
                             : ErrnoText(path_, errno);
    return false;
  }
  if (!replace) unlink(temp_.c_str());
  temp_.clear();
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace tool
