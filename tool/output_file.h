/* Where extract -o and split write a message. A regular file is written under a temporary name
 * beside it and renamed into place only once the copy is complete, so that a reader never sees
 * half of it and a failure or Ctrl-C leaves nothing; anything else (a device such as /dev/null,
 * a FIFO, an open descriptor named as /dev/stdout or /dev/fd/N) is written in place, as cp
 * writes into it, and is never replaced by a file. The input is never an output.
 *
 * A symbolic link is followed to the regular file it names, which is then replaced and the link
 * kept, as cp does; a link that names nothing is refused. An existing file keeps its
 * permission bits (and, where the user may, its owner); a new file is made private, mode 0600
 * less the umask, since mail is private. */
#ifndef MBOX_TOOL_OUTPUT_FILE_H
#define MBOX_TOOL_OUTPUT_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tool {

/* Device and inode of a regular file; known false for anything else. */
struct FileIdentity {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

/* The identity of the file open on fd when it is a regular file. */
FileIdentity IdentityOf(int fd);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  /* Opens path for a new copy. A regular file that is input (same device and inode) is
   * refused, as is a directory. With replace false a regular file that exists is not
   * overwritten: Commit then fails. false with "path: reason" in *error. */
  bool Open(const std::string &path, const FileIdentity &input, bool replace, std::string *error);

  int Fd() const { return fd_; }
  /* Written in place: no temporary file, nothing to rename. */
  bool InPlace() const { return inPlace_; }

  /* Closes the copy and, for a regular file, renames it into place (or links it, when replace
   * was false, so that an existing name is never overwritten). false with a reason. */
  bool Commit(std::string *error);

  /* Closes and removes the temporary file; a copy written in place stays as written. */
  void Discard();

 private:
  bool OpenInPlace(int fd, const FileIdentity &input, std::string *error);
  bool OpenTemporary(const std::string &target, const struct stat *existing,
                     const FileIdentity &input, std::string *error);

  std::string path_;   /* as given, for messages */
  std::string target_; /* the regular file to rename onto */
  std::string temp_;
  int fd_ = -1;
  bool inPlace_ = false;
  bool replace_ = true;
};

}  // namespace tool

#endif
