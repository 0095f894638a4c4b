/* Safe file names for what a message names. */
#include "tool/safe_name.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

#include "harness/charset.h"
#include "tool/escape.h"

namespace tool {

namespace {

const size_t kMaxNameBytes = 200;

bool IsDropped(uint32_t cp) { return IsControlCharacter(cp) || IsBidiOrSeparator(cp); }

/* The byte length of the longest prefix of s no longer than limit that ends on a character
 * boundary. */
size_t CutAtCharacter(const std::string &s, size_t limit) {
  if (s.size() <= limit) return s.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void SplitExtension(const std::string &name, std::string *stem, std::string *ext) {
  size_t dot = name.rfind('.');
  // A dot in the first place or far from the end is no extension.
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) {
    *stem = name;
    ext->clear();
    return;
  }
  *stem = name.substr(0, dot);
  *ext = name.substr(dot);
}

}  // namespace

std::string SafeFileName(const std::string &name, const std::string &fallback) {
  size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string clean;
  for (size_t i = 0; i < base.size();) {
    bool valid;
    uint32_t cp = NextCodePoint(base, i, &valid);
    if (!valid) {
      clean.push_back('_');
    } else if (IsDropped(cp)) {
      continue;
    } else if (cp < 0x80 && strchr(":*?\"<>|", static_cast<int>(cp)) != nullptr) {
      clean.push_back('_');
    } else {
      harness::AppendUtf8(cp, clean);
    }
  }
  size_t first = clean.find_first_not_of(". ");
  if (first == std::string::npos) return fallback;
  size_t last = clean.find_last_not_of(". ");
  clean = clean.substr(first, last - first + 1);
  if (clean.size() > kMaxNameBytes) {
    std::string stem, ext;
    SplitExtension(clean, &stem, &ext);
    clean = stem.substr(0, CutAtCharacter(stem, kMaxNameBytes - ext.size())) + ext;
  }
  return clean;
}

int CreateUniqueFile(const std::string &dir, const std::string &name, std::string *path,
                     std::string *error) {
  std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  std::string stem, ext;
  SplitExtension(name, &stem, &ext);
  for (unsigned n = 0; n < 100000; ++n) {
    std::string candidate = prefix + (n == 0 ? name : stem + "-" + std::to_string(n) + ext);
    // O_EXCL refuses a name that exists, a symbolic link included, so nothing is replaced.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      *path = candidate;
      return fd;
    }
    if (errno != EEXIST) {
      *error = candidate + ": " + strerror(errno);
      return -1;
    }
  }
  *error = prefix + name + ": no free name";
  return -1;
}

}  // namespace tool
