/* Opening and spooling input mailboxes. */
#include "tool/input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tool/tool.h"

namespace tool {

// Closes only a descriptor this object owns, so standard input read in place stays open for the
// process.
InputFile::~InputFile() {
  if (ownFd_ && fd_ >= 0) close(fd_);
}

// Yields 0 for "-", a failed stat and anything but a regular file, so 0 can also mean an empty
// file.
uint64_t StatSize(const std::string &name) {
  struct stat st;
  if (name == "-" || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool InputFile::Open(std::string *error) {
  int fd = STDIN_FILENO;
  if (name_ != "-") {
    fd = open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = ErrnoText(name_, errno);
      return false;
    }
    // Stored before the checks below, so that the destructor closes it when one of them fails.
    fd_ = fd;
    ownFd_ = true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = ErrnoText(Shown(), errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = ErrnoText(Shown(), EISDIR);
    return false;
  }
  // Standard input redirected from a regular file also ends here: it is read in place, with ownFd_
  // still false.
  if (S_ISREG(st.st_mode)) {
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    identity_ = IdentityOf(fd);
    modified_ = st.st_mtim;
    return true;
  }
  return Spool(fd, error);
}

bool InputFile::Changed(std::string *why) const {
  if (spooled_ || fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  uint64_t now = static_cast<uint64_t>(st.st_size);
  if (now != size_) {
    *why = "the file changed while it was read (" + std::to_string(size_) + " bytes when opened, " +
           std::to_string(now) + " now)";
    return true;
  }
  // Catches a rewrite that left the size the same, down to the nanoseconds.
  if (st.st_mtim.tv_sec != modified_.tv_sec || st.st_mtim.tv_nsec != modified_.tv_nsec) {
    *why = "the file was written to while it was read";
    return true;
  }
  return false;
}

// pread leaves the file offset alone. A file of 1 to 4 bytes gives a short read, hence false.
bool InputFile::BeginsWithFromLine() const {
  if (size_ == 0) return true;
  char head[5];
  return pread(fd_, head, sizeof head, 0) == 5 && std::memcmp(head, "From ", 5) == 0;
}

bool InputFile::Spool(int from, std::string *error) {
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/mboxfilter-spool-XXXXXX";
  // mkstemp fills in the X's in place, so path then names the real file for unlink.
  int tmp = mkstemp(&path[0]);
  if (tmp < 0) {
    *error = ErrnoText("cannot make a spool file in " + path.substr(0, path.rfind('/')), errno);
    return false;
  }
  // Unlinked at once: nothing is left behind, whatever ends the run.
  unlink(path.c_str());
  char buf[1 << 16];
  uint64_t total = 0;
  for (;;) {
    // Tested before each read: a read cut short by a signal continues the loop and comes back
    // here.
    if (gInterrupted) {
      close(tmp);
      *error = "interrupted";
      return false;
    }
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = ErrnoText(Shown(), errno);
      // Closed after the message is built, since close may change errno.
      close(tmp);
      return false;
    }
    if (n == 0) break;
    if (!WriteAll(tmp, buf, static_cast<size_t>(n))) {
      *error = ErrnoText("spooling " + Shown() + " to " + path, errno);
      close(tmp);
      return false;
    }
    total += static_cast<uint64_t>(n);
  }
  // An owned fd_ is the source just drained; until here it stays in place, so a failed copy leaves
  // it to the destructor.
  if (ownFd_) close(fd_);
  fd_ = tmp;
  ownFd_ = true;
  spooled_ = true;
  size_ = total;
  return true;
}

}  // namespace tool
