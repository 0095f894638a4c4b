/* Opening a mailbox named on the command line. The filter seeks, so input that cannot seek (a
 * pipe, a terminal, "-" for standard input) is first copied to a temporary file that is gone
 * from the directory as soon as it is made. */
#ifndef MBOX_TOOL_INPUT_H
#define MBOX_TOOL_INPUT_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "tool/output_file.h"

namespace tool {

class InputFile {
 public:
  explicit InputFile(std::string name) : name_(std::move(name)) {}
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  /* Opens (and spools when needed). false with "name: reason" in *error. */
  bool Open(std::string *error);

  const std::string &Name() const { return name_; }
  /* The name for messages: "standard input" for "-". */
  std::string Shown() const { return name_ == "-" ? "standard input" : name_; }
  int Fd() const { return fd_; }
  uint64_t Size() const { return size_; }
  bool Spooled() const { return spooled_; }
  /* The file named, when it is a regular file (a spooled input is not): what no output may
   * be. */
  const FileIdentity &Identity() const { return identity_; }

  /* Whether the file is no longer what was opened: its size or modification time differ from
   * what they were then (a spool file is ours and never changes). A scan or copy checks at its
   * end, since the filter reads a file that shrinks or grows as a shorter or longer one and
   * says nothing. false with nothing in *why when it is unchanged. */
  bool Changed(std::string *why) const;

  /* Whether the file begins with "From ", as a mailbox does; true for an empty file. */
  bool BeginsWithFromLine() const;

 private:
  bool Spool(int from, std::string *error);

  std::string name_;
  int fd_ = -1;
  bool ownFd_ = false;
  bool spooled_ = false;
  uint64_t size_ = 0;
  FileIdentity identity_;
  struct timespec modified_ = {};
};

/* The size of a regular file by name, or 0 (for the progress bar's total before opening). */
uint64_t StatSize(const std::string &name);

}  // namespace tool

#endif
