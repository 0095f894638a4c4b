/* File names that come from a message (an attachment's name) made safe to create: a name is a
 * sender's word, so it may hold directory parts, "..", control characters or the name of a file
 * already there. */
#ifndef MBOX_TOOL_SAFE_NAME_H
#define MBOX_TOOL_SAFE_NAME_H

#include <string>

namespace tool {

/* name reduced to one safe component: only what follows its last '/' or '\', control
 * characters (C0, DEL, C1) and the characters of IsBidiOrSeparator (tool/escape.h) dropped, bytes
 * that are not UTF-8 and the characters that shells and other systems treat specially (":*?\"<>|")
 * replaced by '_', leading dots and blanks and trailing dots and blanks removed (so no "." or "..",
 * and no hidden file), at most 200 bytes (the extension kept). fallback (itself safe) when nothing
 * is left. */
std::string SafeFileName(const std::string &name, const std::string &fallback);

/* Creates a new file named name in dir, mode 0600, never replacing one: when name is taken,
 * "stem-1.ext", "stem-2.ext"... are tried. Returns the open descriptor and the path made in
 * *path, or -1 with "path: reason" in *error. */
int CreateUniqueFile(const std::string &dir, const std::string &name, std::string *path,
                     std::string *error);

}  // namespace tool

#endif
