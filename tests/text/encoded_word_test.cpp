/* Header-field decoding: plain bytes, encoded words and their failures, Q and base64 texts,
 * the resumption point, fields cut short anywhere inside a word, over-long words and scratch
 * memory that cannot be had. Every field is copied into a block of exactly its size. */
#include <gtest/gtest.h>

#include <string>

#include "tests/text/text_host.h"
#include "text/encoded_word.h"

namespace {

using namespace std::string_literals;
using texttest::ExactBytes;

struct FieldCase {
  const char *name;
  std::string field;
  std::string expected;
};

class EncodedWord : public texttest::TextHostTest {
 protected:
  std::string Emit(const std::string &field) {
    ExactBytes bytes(field);
    return TraceOf([&] { EmitHeaderText(bytes.data(), bytes.size(), inst); });
  }

  void ExpectAll(const FieldCase *cases, size_t count) {
    for (size_t k = 0; k < count; k++) {
      SCOPED_TRACE(cases[k].name);
      EXPECT_EQ(Emit(cases[k].field), cases[k].expected);
    }
  }
};

#define EXPECT_CASES(cases) ExpectAll(cases, sizeof cases / sizeof cases[0])

TEST_F(EncodedWord, NullOrEmptyFieldMakesNoCall) {
  EXPECT_EQ(TraceOf([&] { EmitHeaderText(nullptr, 0, inst); }), "");
  EXPECT_EQ(TraceOf([&] { EmitHeaderText(nullptr, 12, inst); }), "");
  ExactBytes bytes("x");
  EXPECT_EQ(TraceOf([&] { EmitHeaderText(bytes.data(), 0, inst); }), "");
}

/* The scan over the field: catches plain bytes lost or changed, a failed word that swallows its
 * bytes instead of rescanning them, a charset declared for plain text, and a resumption point
 * that is off by one in any of its three cases. */
TEST_F(EncodedWord, ScanEmitsPlainBytesAndDecodesWords) {
  const FieldCase cases[] = {
      {"plain text", "Re: lunch", Lines({"chars Re: lunch"})},
      {"bytes above 0x7F and NUL pass unchanged", "a\xE9\0b"s, Lines({"chars a\\xE9\\x00b"})},
      {"lone = at the end", "a=", Lines({"chars a="})},
      {"=? at the end", "x=?", Lines({"chars x=?"})},
      {"= without ?", "1=2", Lines({"chars 1=2"})},
      {"utf-8 Q word", "=?utf-8?Q?caf=C3=A9?=", Lines({"charset 0x14B00000", "chars caf\\xE9"})},
      {"name and letter in any case",
       "=?ISO-8859-1?q?a_b?=", Lines({"charset 0x80101", "chars a b"})},
      {"empty name", "=??Q?abc?=", Lines({"charset 0x14B00000", "chars abc"})},
      {"unknown letter: all plain", "=?utf-8?X?ab?=", Lines({"chars =?utf-8?X?ab?="})},
      {"31-byte name accepted",
       "=?iso-8859-1-aaaaaaaaaaaaaaaaaaaa?Q?x?=", Lines({"charset 0x80101", "chars x"})},
      {"32-byte name fails", "=?iso-8859-1-aaaaaaaaaaaaaaaaaaaaa?Q?x?=",
       Lines({"chars =?iso-8859-1-aaaaaaaaaaaaaaaaaaaaa?Q?x?="})},
      {"NUL in the name fails", "=?ut\0f-8?Q?a?="s, Lines({"chars =?ut\\x00f-8?Q?a?="})},
      {"no ? after the letter", "=?utf-8?Qa?=", Lines({"chars =?utf-8?Qa?="})},
      {"name never ends", "=?utf-8", Lines({"chars =?utf-8"})},
      {"no closing ?=", "a=?utf-8?Q?abc", Lines({"chars a", "charset 0x14B00000", "chars abc"})},
      {"text begins at the end of the field", "x=?iso-8859-2?Q?",
       Lines({"chars x", "charset 0x80102"})},
      {"final ? without = belongs to the text", "=?x?Q?ab?",
       Lines({"charset 0x14B00000", "chars ab?"})},
      {"first ?= ends the text", "=?x?Q?a?=b?=", Lines({"charset 0x14B00000", "chars ab?="})},
      {"space between words is emitted", "=?utf-8?Q?a?= =?utf-8?Q?b?=",
       Lines({"charset 0x14B00000", "chars a ", "charset 0x14B00000", "chars b"})},
      {"words back to back", "=?x?Q?a?==?x?Q?b?=",
       Lines({"charset 0x14B00000", "chars a", "charset 0x14B00000", "chars b"})},
      {"failed word rescanned for a later one",
       "=?bad=?iso-8859-1?Q?a?=", Lines({"chars =?bad", "charset 0x80101", "chars a"})},
      {"NUL ends the text; the byte after it is passed over", "=?utf-8?Q?ab\0cd?=xy"s,
       Lines({"charset 0x14B00000", "chars abd?=xy"})},
      {"NUL as the last byte ends the scan", "=?x?Q?ab\0"s,
       Lines({"charset 0x14B00000", "chars ab"})},
      {"NUL, one passed-over byte, then a word", "=?x?Q?a\0X=?x?Q?b?="s,
       Lines({"charset 0x14B00000", "chars a", "charset 0x14B00000", "chars b"})},
      {"declaration stays for the plain text after", "=?koi8-r?Q?=C1?= x",
       Lines({"charset 0x436E0100", "chars \\xC1 x"})},
  };
  EXPECT_CASES(cases);
}

/* Q texts: catches soft line breaks taken from body Quoted-Printable, lower-case hex refused,
 * a digit read past the encoded text, and a decoded zero byte that does not end the text. */
TEST_F(EncodedWord, QDecoding) {
  const struct {
    const char *name;
    std::string text;
    std::string chars;  // after the declaration of 0x80101; empty for none
  } cases[] = {
      {"= and two digits", "a=4", "a@"},
      {"lone = decodes to zero", "a=", "a"},
      {"non-hex digits count as 0", "a=zzb", "a"},
      {"lower-case hex", "=4a", "J"},
      {"upper-case hex", "=4A", "J"},
      {"one digit at the end", "=C", "\\xC0"},
      {"= as a digit", "==41", "\\x041"},
      {"underscore is a space", "a_b", "a b"},
      {"escaped underscore", "=5F", "_"},
      {"escaped CR LF", "a=0D=0Ab", "a\\x0D\\x0Ab"},
      {"no soft line break", "a=\r\nb", "a"},
      {"=00 ends the text", "a=00b", "a"},
      {"? inside the text", "a?b", "a?b"},
      {"empty text", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = "charset 0x80101\n";
    if (!c.chars.empty()) expected += "chars " + c.chars + "\n";
    EXPECT_EQ(Emit("=?iso-8859-1?Q?" + c.text + "?="), expected);
  }
}

/* Base64 texts: catches pads and characters outside the alphabet skipped as other decoders
 * skip them, the group after a pad started four characters on instead of five, a short group
 * giving too many bytes, and a decoded zero byte that does not end the text. */
TEST_F(EncodedWord, Base64Decoding) {
  const struct {
    const char *name;
    std::string text;
    std::string chars;
  } cases[] = {
      {"two pads", "QQ==", "A"},
      {"one pad", "QUI=", "AB"},
      {"full group", "QUJD", "ABC"},
      {"no pad", "QUJDRA", "ABCD"},
      {"pad after a full group", "QUJD=", "ABC"},
      {"only a pad", "=", ""},
      {"zero byte", "AA==", ""},
      {"zero byte ends the text", "QQBC", "A"},
      {"group after a pad starts five on", "QQ==QUJD", "AP\\x90"},
      {"the rest after a pad is mostly lost", "QUJDRA==QQ==", "ABCD"},
      {"outside the alphabet counts as 63", "QU!D", "AO\\xC3"},
      {"a blank counts as 63 too", "QUJD RA=", "ABC\\xFD\\x10"},
      {"high byte counts as 63",
       "QU\xC3"
       "D",
       "AO\\xC3"},
      {"empty text", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = "charset 0x80101\n";
    if (!c.chars.empty()) expected += "chars " + c.chars + "\n";
    EXPECT_EQ(Emit("=?iso-8859-1?B?" + c.text + "?="), expected);
    EXPECT_EQ(Emit("=?iso-8859-1?b?" + c.text + "?="), expected);
  }
}

/* A field that ends at each point inside a word, in a block of exactly its size: catches any
 * test of the word's parts made after reading the byte, and a digit or terminator looked for
 * beyond the end. */
TEST_F(EncodedWord, FieldCutInsideAWord) {
  const FieldCase cases[] = {
      {"after =", "a=", Lines({"chars a="})},
      {"after =?", "a=?", Lines({"chars a=?"})},
      {"inside the name", "a=?iso-88", Lines({"chars a=?iso-88"})},
      {"after the name", "a=?iso-8859-1", Lines({"chars a=?iso-8859-1"})},
      {"after the ? that ends the name", "a=?iso-8859-1?", Lines({"chars a=?iso-8859-1?"})},
      {"after the letter", "a=?iso-8859-1?Q", Lines({"chars a=?iso-8859-1?Q"})},
      {"after the ? that follows the letter", "a=?iso-8859-1?Q?",
       Lines({"chars a", "charset 0x80101"})},
      {"inside the text, after =", "a=?iso-8859-1?Q?b=",
       Lines({"chars a", "charset 0x80101", "chars b"})},
      {"inside the text, after one digit", "a=?iso-8859-1?Q?b=E",
       Lines({"chars a", "charset 0x80101", "chars b\\xE0"})},
      {"inside the text", "a=?iso-8859-1?Q?b=E9c",
       Lines({"chars a", "charset 0x80101", "chars b\\xE9c"})},
      {"before the final =", "a=?iso-8859-1?Q?b=E9c?",
       Lines({"chars a", "charset 0x80101", "chars b\\xE9c?"})},
      {"after ?=", "a=?iso-8859-1?Q?b=E9c?=",
       Lines({"chars a", "charset 0x80101", "chars b\\xE9c"})},
      {"base64 inside a group", "=?iso-8859-1?B?QU", Lines({"charset 0x80101", "chars A"})},
      {"base64 before the pad", "=?iso-8859-1?B?QQ=", Lines({"charset 0x80101", "chars A"})},
  };
  EXPECT_CASES(cases);

  // Every prefix of a few words, for the address sanitizer's sake and for the recorder's check
  // of the user words on every call.
  const std::string words[] = {
      "a=?iso-8859-1?Q?b=E9c?=d", "=?utf-8?B?w6nDqQ==?=x", "=?iso-2022-jp?B?GyRCMCEbKEJh?=",
      "=?big5?Q?=A4=40=A4?=",     "=?utf-8?Q?=F0=9F=98?=",
  };
  for (const std::string &word : words) {
    for (size_t cut = 0; cut <= word.size(); cut++) {
      SCOPED_TRACE(word.substr(0, cut));
      Emit(word.substr(0, cut));
      EXPECT_EQ(rec.badUserWords, 0u);
      EXPECT_EQ(harness::MemoryLiveHandles(), 1u);  // the instance block alone
    }
  }
}

/* Encoded text of more than 65,535 bytes cannot be counted in the host's 16 bits: such a word
 * goes out as plain text and the scan goes on after its text. Catches a count that wraps (and
 * then decodes or allocates the wrong amount) and a scan that reads past the field. */
TEST_F(EncodedWord, OverLongWordGoesOutAsPlainText) {
  const std::string head = "=?iso-8859-1?Q?";
  const std::string longest(65535, 'a');
  const std::string tooLong(65536, 'a');
  const FieldCase cases[] = {
      {"65535 bytes still decode", head + longest + "?=x",
       "charset 0x80101\nchars " + longest + "x\n"},
      {"65536 bytes are plain", head + tooLong + "?=x", "chars " + head + tooLong + "?=x\n"},
      {"65536 bytes to the end of the field", head + tooLong, "chars " + head + tooLong + "\n"},
      {"ended by a NUL", head + tooLong + "\0b"s, "chars " + head + tooLong + "\\x00b\n"},
      {"a word inside is not decoded", head + tooLong + "=?iso-8859-1?Q?b" + longest + "?=",
       "chars " + head + tooLong + "=?iso-8859-1?Q?b" + longest + "?=\n"},
      {"a word after it is decoded", head + tooLong + "?= =?iso-8859-1?Q?b?=",
       "chars " + head + tooLong + "?= \ncharset 0x80101\nchars b\n"},
  };
  EXPECT_CASES(cases);
}

/* The scratch copy cannot be had: the rest of the field is dropped without a word to the host,
 * nothing is left allocated, and the next field decodes as usual. */
TEST_F(EncodedWord, ScratchFailureDropsTheRestOfTheField) {
  harness::MemoryFailAt(harness::FAULT_ALLOC, 1, false);
  EXPECT_EQ(Emit("ab=?utf-8?Q?cd?=ef"), Lines({"chars ab"}));
  EXPECT_EQ(harness::MemoryGetCounters().faultsInjected, 1u);
  EXPECT_EQ(Emit("ab=?utf-8?Q?cd?=ef"), Lines({"chars ab", "charset 0x14B00000", "chars cdef"}));

  harness::MemoryFailAt(harness::FAULT_ALLOC, 2, false);
  EXPECT_EQ(Emit("=?x?Q?a?= =?x?Q?b?= c"), Lines({"charset 0x14B00000", "chars a "}));

  // The word's copy is had but its ISO-2022-JP unit array is not: that word alone is lost.
  harness::MemoryFailAt(harness::FAULT_ALLOC, 2, false);
  EXPECT_EQ(Emit("x=?iso-2022-jp?Q?abc?=y"), Lines({"chars xy"}));
}

}  // namespace
