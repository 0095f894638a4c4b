/* An output file written under a temporary name in its directory and renamed into place only
 * once it is complete, so a reader never sees half of it and a failure or Ctrl-C leaves
 * nothing. */
#ifndef MBOX_TOOL_ATOMIC_FILE_H
#define MBOX_TOOL_ATOMIC_FILE_H

#include <string>

namespace tool {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() { Discard(); }
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  /* Creates the temporary file beside path, with the permissions of any new file. false with
   * "path: reason" in *error. */
  bool Create(const std::string &path, std::string *error);
  int Fd() const { return fd_; }

  /* Closes and renames into place; replace false refuses to overwrite an existing file. false
   * with one line in *error; the temporary file is then still there for Discard. */
  bool Commit(bool replace, std::string *error);

  /* Closes and removes the temporary file, if one is left. */
  void Discard();

 private:
  std::string path_, temp_;
  int fd_ = -1;
};

}  // namespace tool

#endif
