/* Our host's reading of the filter's character-set codes: every code the filter can declare or
 * give a run, turned into UTF-8. Code points under the default set; table and East Asian sets
 * through iconv, each read as the superset that real mail needs; the Mac sets from Apple's
 * tables; undecoded 8-bit header bytes guessed as UTF-8, else Windows-1252. Used by the record
 * builder (records.cpp). */
#ifndef MBOX_HARNESS_CHARSET_H
#define MBOX_HARNESS_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace harness {

/* Appends the UTF-8 form of a code point; surrogates and values above 0x10FFFF become U+FFFD. */
void AppendUtf8(uint32_t codePoint, std::string &out);

/* How our host reads a code, for `mboxfilter info` and the tests: an iconv name ("CP1252"),
 * "code points", "UTF-8", "mac-croatian table", "ASCII", "JIS-Roman", or null for a code it does
 * not know (whose non-ASCII units then become U+FFFD). */
const char *CharsetDecoderName(uint32_t code);

/* Every code our host reads: the code, its name in host/charsets.h, and CharsetDecoderName's
 * answer for it. */
struct KnownCharset {
  uint32_t code;
  const char *codeName;
  const char *decoderName;
};
std::vector<KnownCharset> KnownCharsets();

/* Converts the units of one field to UTF-8. A unit is what the filter handed over: a code point
 * under the default set, a byte, or a lead byte times 256 plus its trail byte. Holds open iconv
 * descriptors, so keep one per thread and reuse it. Never fails: what cannot be converted comes
 * out as U+FFFD. */
class CharsetConverter {
 public:
  CharsetConverter();
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter &) = delete;
  CharsetConverter &operator=(const CharsetConverter &) = delete;

  /* Appends count units that arrived under code (the set declared last, or a run's code). */
  void AppendUnits(uint32_t code, const uint16_t *units, size_t count, std::string &out);

  /* Appends undecoded header bytes (units 0 to 0xFF): each stretch of such units that holds
   * 8-bit bytes is taken as UTF-8 when it is valid UTF-8 and as Windows-1252 otherwise. Units
   * above 0xFF are taken as code points. */
  void AppendGuessed(const uint16_t *units, size_t count, std::string &out);

 private:
  void AppendIconv(const char *name, const uint16_t *units, size_t count, std::string &out);
  void ConvertBytes(void *cd, const char *bytes, size_t length, std::string &out);
  void *Descriptor(const char *name);

  std::map<std::string, void *> descriptors_; /* iconv_t by name; (void *)-1 when unavailable */
  std::vector<char> bytes_;                   /* scratch: units flattened to bytes */
};

}  // namespace harness

#endif
