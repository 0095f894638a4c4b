/* Opening, committing and discarding an output file. */
#include "tool/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

namespace {

std::string Failure(const std::string &path, int err) { return path + ": " + strerror(err); }

bool StartsWith(const std::string &s, const char *prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

/* The directory part of path with its slash ("" for a bare name). */
std::string DirOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/* The descriptor a path names when it is one of the names of an open descriptor of this
 * process (/dev/stdout, /dev/fd/N, /proc/self/fd/N...); -1 otherwise. */
int DescriptorOf(const std::string &path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (const std::string &prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    std::string("/proc/thread-self/fd/"), own}) {
    if (!StartsWith(path, prefix.c_str()) || path.size() == prefix.size()) continue;
    std::string digits = path.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return atoi(digits.c_str());
  }
  return -1;
}

/* The most symbolic links followed from one name, as the kernel's own limit. */
const int kMostLinks = 40;

/* What a name stands for, one symbolic link at a time. */
enum TargetKind {
  TARGET_DESCRIPTOR,  /* a name of an open descriptor of this process */
  TARGET_UNREACHABLE, /* lstat failed, with err */
  TARGET_LINK,
  TARGET_DIRECTORY,
  TARGET_REGULAR,
  TARGET_IN_PLACE /* a device, a FIFO, a socket or an open file under /proc */
};

struct Target {
  TargetKind kind;
  int descriptor; /* TARGET_DESCRIPTOR */
  int err;        /* TARGET_UNREACHABLE */
  struct stat st; /* from lstat, for the kinds it decides */
};

TargetKind KindOfMode(mode_t mode) {
  static const struct {
    mode_t type;
    TargetKind kind;
  } kKinds[] = {
      {S_IFLNK, TARGET_LINK},
      {S_IFDIR, TARGET_DIRECTORY},
      {S_IFREG, TARGET_REGULAR},
  };
  for (const auto &row : kKinds) {
    if ((mode & S_IFMT) == row.type) return row.kind;
  }
  return TARGET_IN_PLACE;
}

Target LookUp(const std::string &name) {
  Target target{TARGET_IN_PLACE, DescriptorOf(name), 0, {}};
  if (target.descriptor >= 0) {
    target.kind = TARGET_DESCRIPTOR;
    return target;
  }
  // Under /proc a name stands for an open file, not a directory entry one could replace.
  if (StartsWith(name, "/proc/")) return target;
  if (lstat(name.c_str(), &target.st) != 0) {
    target.kind = TARGET_UNREACHABLE;
    target.err = errno;
    return target;
  }
  target.kind = KindOfMode(target.st.st_mode);
  return target;
}

/* Why a name that lstat cannot reach is refused, with path as given. A name that does not
 * exist is refused only past a link: the link points to nothing. */
std::string LookUpFailure(const std::string &path, int err) {
  if (err == ENOENT) return path + ": a symbolic link to nothing; not writing through it";
  return Failure(path, err);
}

/* Replaces *name, a symbolic link, with the name it points to (relative to the link's
 * directory). false with errno. */
bool FollowLink(std::string *name) {
  char buf[PATH_MAX];
  ssize_t len = readlink(name->c_str(), buf, sizeof buf - 1);
  if (len < 0) return false;
  std::string link(buf, static_cast<size_t>(len));
  *name = link[0] == '/' ? link : DirOf(*name) + link;
  return true;
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

FileIdentity IdentityOf(int fd) {
  FileIdentity id;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool OutputFile::Open(const std::string &path, const FileIdentity &input, bool replace,
                      std::string *error) {
  Discard();
  path_ = path;
  replace_ = replace;
  if (path.empty()) {
    *error = Failure("''", ENOENT);
    return false;
  }
  std::string cur = path;
  for (int hop = 0; hop < kMostLinks; ++hop) {
    Target target = LookUp(cur);
    switch (target.kind) {
      case TARGET_DESCRIPTOR:
        return OpenInPlace(fcntl(target.descriptor, F_DUPFD_CLOEXEC, 3), input, error);
      case TARGET_UNREACHABLE:
        if (target.err == ENOENT && hop == 0) return OpenTemporary(cur, nullptr, input, error);
        *error = LookUpFailure(path, target.err);
        return false;
      case TARGET_LINK:
        if (!FollowLink(&cur)) {
          *error = Failure(path, errno);
          return false;
        }
        break;
      case TARGET_DIRECTORY:
        *error = Failure(path, EISDIR);
        return false;
      case TARGET_REGULAR:
        return OpenTemporary(cur, &target.st, input, error);
      case TARGET_IN_PLACE:
        // Written in place through the name as given, as cp does.
        return OpenInPlace(open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC), input,
                           error);
    }
  }
  *error = Failure(path, ELOOP);
  return false;
}

/* fd is open on what is written in place; fd < 0 is a failure to open it, with errno. */
bool OutputFile::OpenInPlace(int fd, const FileIdentity &input, std::string *error) {
  if (fd < 0) {
    *error = Failure(path_, errno);
    return false;
  }
  FileIdentity id = IdentityOf(fd);
  if (id.known && input.known && id.dev == input.dev && id.ino == input.ino) {
    close(fd);
    *error = path_ + ": is the input mailbox; not writing over it";
    return false;
  }
  fd_ = fd;
  inPlace_ = true;
  return true;
}

bool OutputFile::OpenTemporary(const std::string &target, const struct stat *existing,
                               const FileIdentity &input, std::string *error) {
  if (existing && input.known && existing->st_dev == input.dev && existing->st_ino == input.ino) {
    *error = path_ + ": is the input mailbox; not writing over it";
    return false;
  }
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = DirOf(target) + "." + base + ".part-XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    *error = Failure(path_, errno);
    return false;
  }
  // mkostemp makes the file 0600. A replaced file keeps its permissions and, where we may, its
  // owner; a new one stays private, less what the umask takes away.
  if (existing) {
    fchmod(fd, existing->st_mode & 0777);
    if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
      if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
        // Not ours to give away: the copy stays the writer's, as a new file would be.
      }
    }
  } else {
    fchmod(fd, 0600 & ~CurrentUmask());
  }
  fd_ = fd;
  temp_ = temp;
  target_ = target;
  inPlace_ = false;
  return true;
}

bool OutputFile::Commit(std::string *error) {
  int fd = fd_;
  fd_ = -1;
  if (fd < 0) {
    *error = Failure(path_, EBADF);
    return false;
  }
  if (close(fd) != 0) {
    *error = Failure(path_, errno);
    return false;
  }
  if (inPlace_) return true;
  if (replace_) {
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      *error = Failure(path_, errno);
      return false;
    }
  } else if (link(temp_.c_str(), target_.c_str()) != 0) {
    // A hard link fails where the name exists, so no file is ever overwritten.
    *error = errno == EEXIST ? path_ + ": file exists (use --force to replace it)"
                             : Failure(path_, errno);
    return false;
  } else {
    unlink(temp_.c_str());
  }
  temp_.clear();
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace tool
