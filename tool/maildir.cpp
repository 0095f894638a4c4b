/* Maildir delivery: tmp/, fsync, link into new/. */
#include "tool/maildir.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace tool {

namespace {

std::string Reason(const std::string &path, int err) { return path + ": " + strerror(err); }

bool MakeDir(const std::string &path, std::string *error) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  int err = errno;
  struct stat st;
  // An existing directory counts as success. stat follows links, so a symbolic link to a directory
  // passes too; anything else under that name is reported as ENOTDIR rather than EEXIST.
  if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *error = Reason(path, err == EEXIST ? ENOTDIR : err);
  return false;
}

}  // namespace

MaildirWriter::~MaildirWriter() { Discard(); }

bool MaildirWriter::Open(const std::string &dir, std::string *error) {
  // One trailing slash goes, so that "box/" gives "box/tmp" and not "box//tmp". For "/" that
  // leaves nothing, and the next line puts the root back.
  dir_ = dir.empty() || dir.back() != '/' ? dir : dir.substr(0, dir.size() - 1);
  if (dir_.empty()) dir_ = "/";
  // The empty suffix comes first: mkdir makes a single level, so dir_ has to exist before its
  // folders, and a missing parent of dir_ is an error.
  for (const char *sub : {"", "/tmp", "/new", "/cur"}) {
    if (!MakeDir(dir_ + sub, error)) return false;
  }
  // The zeroed array and the length one short of it keep a final NUL even when gethostname cuts a
  // long name.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) strcpy(host, "localhost");
  for (const char *p = host; *p; ++p) {
    if (*p == '/') {
      host_ += "\\057";
    } else if (*p == ':') {
      host_ += "\\072";
    } else {
      host_.push_back(*p);
    }
  }
  return true;
}

std::string MaildirWriter::UniqueName() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // The counter rises on every call, so two names made in the same microsecond still differ.
  return std::to_string(tv.tv_sec) + ".M" + std::to_string(tv.tv_usec) + "P" +
         std::to_string(getpid()) + "Q" + std::to_string(++counter_) + "." + host_;
}

int MaildirWriter::Begin(std::string *error) {
  Discard();
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_ = UniqueName();
    tmpPath_ = dir_ + "/tmp/" + name_;
    fd_ = open(tmpPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) return fd_;
    if (errno != EEXIST) break;
  }
  *error = Reason(tmpPath_, errno);
  // Forgotten without unlink: no file was created here, and after EEXIST the path is somebody
  // else's file, which a later Discard would otherwise remove.
  tmpPath_.clear();
  return -1;
}

bool MaildirWriter::Commit(std::string *error) {
  int fd = fd_;
  // Given up before close, so that the Discard calls below cannot close the same descriptor number
  // a second time.
  fd_ = -1;
  bool flushed = fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && flushed) {
    flushed = false;
    err = errno;
  }
  if (!flushed) {
    *error = Reason(tmpPath_, err);
    // Comes after the reason is built, since Discard clears tmpPath_.
    Discard();
    return false;
  }
  std::string target = dir_ + "/new/" + name_;
  // The name is unique, but a link never replaces a file should it be taken after all.
  while (link(tmpPath_.c_str(), target.c_str()) != 0) {
    if (errno != EEXIST) {
      *error = Reason(target, errno);
      Discard();
      return false;
    }
    name_ = UniqueName();
    target = dir_ + "/new/" + name_;
  }
  unlink(tmpPath_.c_str());
  tmpPath_.clear();
  last_ = target;
  ++written_;
  return true;
}

void MaildirWriter::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!tmpPath_.empty()) unlink(tmpPath_.c_str());
  tmpPath_.clear();
}

}  // namespace tool
