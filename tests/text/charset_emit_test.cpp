/* Emission of decoded bytes by character set: UTF-8 through the tables, ISO-2022-JP runs with
 * the Shift_JIS arithmetic, and the other sets with their lead bytes joined. */
#include <gtest/gtest.h>

#include <string>

#include "tests/text/text_host.h"
#include "text/charset_emit.h"

namespace {

using namespace std::string_literals;
using texttest::ExactBytes;

struct BytesCase {
  const char *name;
  std::string bytes;
  std::string expected;
};

class CharsetEmit : public texttest::TextHostTest {
 protected:
  std::string Emit(const std::string &bytes, uint32_t code) {
    ExactBytes exact(bytes);
    return TraceOf(
        [&] { EmitDecodedText(exact.data(), static_cast<uint16_t>(exact.size()), code, inst); });
  }

  void ExpectAll(const BytesCase *cases, size_t count, uint32_t code) {
    for (size_t k = 0; k < count; k++) {
      SCOPED_TRACE(cases[k].name);
      EXPECT_EQ(Emit(cases[k].bytes, code), cases[k].expected);
    }
  }
};

#define EXPECT_CASES(cases, code) ExpectAll(cases, sizeof cases / sizeof cases[0], code)

/* UTF-8: catches a wrong mask or length entry, continuation bytes tested (and refused) where the
 * host's decoding takes them, characters beyond 16 bits let through, and a sequence cut short
 * that reads past the text or loses what it had. */
TEST_F(CharsetEmit, Utf8DecodesToCodePoints) {
  const BytesCase cases[] = {
      {"ASCII", "caf\xC3\xA9", Lines({"charset 0x14B00000", "chars caf\\xE9"})},
      {"two bytes, highest", "\xDF\xBF", Lines({"charset 0x14B00000", "chars \\u07FF"})},
      {"three bytes", "\xE2\x82\xAC", Lines({"charset 0x14B00000", "chars \\u20AC"})},
      {"three bytes, highest", "\xEF\xBF\xBF", Lines({"charset 0x14B00000", "chars \\uFFFF"})},
      {"four bytes become U+FFFD", "\xF0\x9F\x98\x80",
       Lines({"charset 0x14B00000", "chars \\uFFFD"})},
      {"five bytes", "\xF8\x88\x80\x80\x80", Lines({"charset 0x14B00000", "chars \\uFFFD"})},
      {"six bytes", "\xFC\x80\x80\x80\x80\x80", Lines({"charset 0x14B00000", "chars \\uFFFD"})},
      {"four bytes cut short", "\xF0\x9F", Lines({"charset 0x14B00000", "chars \\uFFFD"})},
      {"continuation not tested", "\xC3\x41", Lines({"charset 0x14B00000", "chars \\xC1"})},
      {"continuation not tested, three bytes", "\xE2\x82\x41",
       Lines({"charset 0x14B00000", "chars \\u2081"})},
      {"lone lead at the end", "\xE2", Lines({"charset 0x14B00000", "chars \\x02"})},
      {"two-byte lead at the end", "a\xC3", Lines({"charset 0x14B00000", "chars a\\x03"})},
      {"stray continuation and FE skipped", "\x80x\xFE", Lines({"charset 0x14B00000", "chars x"})},
      {"FF skipped", "\xFF", Lines({"charset 0x14B00000"})},
      {"overlong emitted as computed", "\xC0\x80", Lines({"charset 0x14B00000", "chars \\x00"})},
      {"surrogate emitted as computed", "\xED\xA0\x80",
       Lines({"charset 0x14B00000", "chars \\uD800"})},
      {"DEL", "\x7F", Lines({"charset 0x14B00000", "chars \\x7F"})},
      {"empty still declares", "", Lines({"charset 0x14B00000"})},
  };
  EXPECT_CASES(cases, CHARSET_UTF8);
}

/* ISO-2022-JP: catches a declaration made for the runs, runs cut where the set does not change,
 * an escape taken too near the end or inside a pair, and a Shift_JIS high or low byte computed
 * on the wrong side of its range. */
TEST_F(CharsetEmit, Iso2022JpGoesOutInRuns) {
  const BytesCase cases[] = {
      {"kanji then ASCII", "\x1B$B0!\x1B(Ba",
       Lines({"run 0x13A40000 889F", "run 0x10000100 0061"})},
      {"no escapes", "abc", Lines({"run 0x10000100 0061 0062 0063"})},
      {"high byte across 0x5E/0x5F", "\x1B$B^!_!~~", Lines({"run 0x13A40000 9F9F E040 EFFC"})},
      {"odd first byte, second from 0x60", "\x1B$B!`", Lines({"run 0x13A40000 8180"})},
      {"low byte taken modulo 256", "\x1B$B0\x90", Lines({"run 0x13A40000 880E"})},
      {"first byte out of range gives high 0", "\x1B$B\x10!", Lines({"run 0x13A40000 009F"})},
      {"same set twice: one run", "\x1B$B0!\x1B$B0!", Lines({"run 0x13A40000 889F 889F"})},
      {"ESC $ @ is the same set", "\x1B$B0!\x1B$@0!", Lines({"run 0x13A40000 889F 889F"})},
      {"JIS Roman", "\x1B(Ja\x1B(Bb", Lines({"run 0xA0102 0061", "run 0x10000100 0062"})},
      {"escape to the current set", "a\x1B(Bb", Lines({"run 0x10000100 0061 0062"})},
      {"switch with nothing pending", "\x1B(J\x1B$B0!", Lines({"run 0x13A40000 889F"})},
      {"escape as the last three bytes", "a\x1B(J", Lines({"run 0x10000100 0061"})},
      {"ESC too near the end", "a\x1B$", Lines({"run 0x10000100 0061 001B 0024"})},
      {"lone ESC", "\x1B", Lines({"run 0x10000100 001B"})},
      {"unknown escape is ordinary", "\x1B(Ia", Lines({"run 0x10000100 001B 0028 0049 0061"})},
      {"unknown escape inside kanji", "\x1B$B\x1B(I", Lines({"run 0x13A40000 0047 0049"})},
      {"no escape inside a pair", "\x1B$B0\x1B(B", Lines({"run 0x13A40000 8899 84C0"})},
      {"odd byte at the end of kanji", "\x1B$B0!0", Lines({"run 0x13A40000 889F 0030"})},
      {"escapes only", "\x1B$B\x1B(B", ""},
  };
  EXPECT_CASES(cases, CHARSET_ISO2022JP);
}

/* An empty ISO-2022-JP text makes no call at all, and asks the host for no memory either. */
TEST_F(CharsetEmit, EmptyIso2022JpAsksForNothing) {
  uint64_t allocsBefore = harness::MemoryGetCounters().allocs;
  EXPECT_EQ(Emit("", CHARSET_ISO2022JP), "");
  EXPECT_EQ(harness::MemoryGetCounters().allocs, allocsBefore);
}

/* The unit array cannot be had: the word emits nothing and nothing stays allocated. */
TEST_F(CharsetEmit, Iso2022JpWithoutUnitArrayEmitsNothing) {
  harness::MemoryFailAt(harness::FAULT_ALLOC, 1, false);
  EXPECT_EQ(Emit("\x1B$B0!\x1B(Ba", CHARSET_ISO2022JP), "");
  EXPECT_EQ(harness::MemoryGetCounters().faultsInjected, 1u);
  EXPECT_EQ(Emit("a", CHARSET_ISO2022JP), Lines({"run 0x10000100 0061"}));
}

/* Other sets: catches the host asked about lead bytes of a single-byte set, a lead byte not
 * joined with its trail, and a lead byte at the end read past the text. */
TEST_F(CharsetEmit, OtherSetsJoinLeadBytes) {
  const struct {
    const char *name;
    std::string bytes;
    uint32_t code;
    std::string expected;
  } cases[] = {
      {"Big5 pair", "\xA4\x40", CHARSET_BIG5, Lines({"charset 0x13B60000", "chars \\uA440"})},
      {"Big5 lead at the end", "x\xA4", CHARSET_BIG5,
       Lines({"charset 0x13B60000", "chars x\\uA400"})},
      {"Shift_JIS pair", "\x88\x9F", CHARSET_SHIFT_JIS,
       Lines({"charset 0x13A40000", "chars \\u889F"})},
      {"Shift_JIS trail of any value",
       "\x82"
       "a",
       CHARSET_SHIFT_JIS, Lines({"charset 0x13A40000", "chars \\u8261"})},
      {"single-byte set never joins", "\x81\x40\xE9", 0x00080101,
       Lines({"charset 0x80101", "chars \\x81@\\xE9"})},
      {"default set has no lead bytes here", "\x81\x40", CHARSET_DEFAULT,
       Lines({"charset 0x14B00000", "chars \\x81@"})},
      {"UTF-7 goes out undecoded", "+AOk-", CHARSET_UTF7,
       Lines({"charset 0xB000C", "chars +AOk-"})},
      {"empty still declares", "", 0x00080101, Lines({"charset 0x80101"})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Emit(c.bytes, c.code), c.expected);
  }
}

/* The longest text a word can hold: a lead byte as its 65535th byte must end the loop (a 16-bit
 * index stepping past the end would wrap to 0 and never stop), and the ISO-2022-JP unit array
 * for it is 131070 bytes. */
TEST_F(CharsetEmit, LongestTextEnds) {
  std::string bytes(65534, 'a');
  EXPECT_EQ(Emit(bytes + "\xA4", CHARSET_BIG5), "charset 0x13B60000\nchars " + bytes + "\\uA400\n");

  std::string units;
  for (int k = 0; k < 65535; k++) units += " 0061";
  EXPECT_EQ(Emit(std::string(65535, 'a'), CHARSET_ISO2022JP), "run 0x10000100" + units + "\n");
}

}  // namespace
