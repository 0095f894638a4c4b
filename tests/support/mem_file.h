/* A mailbox in an anonymous file, for tests that read it back through a descriptor. */
#ifndef MBOX_TESTS_SUPPORT_MEM_FILE_H
#define MBOX_TESTS_SUPPORT_MEM_FILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <string>

/* The bytes in a memfd, closed with the object; Fd() is -1 when it could not be made. */
class MemFile {
 public:
  explicit MemFile(const std::string &bytes) {
    fd_ = memfd_create("mailbox", 0);
    if (fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~MemFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

#endif
