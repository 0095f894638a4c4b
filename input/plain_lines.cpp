/* The bulk pass over plain lines: masks over 64 buffered bytes at a time, built 16 bytes at a
 * time with SSE2 or 32 with AVX2 where the reader says the CPU runs it, and the pass over them. */
#include "input/plain_lines.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <string.h>

#include "input/line_search.h"

/* Masks over 64 buffered bytes at a time: the LF and CR bytes, which give the line starts, and
 * the letters a keyword begins with (and NUL). Empty lines are read off the masks; only lines
 * that begin with such a letter are looked at one by one. */

struct BlockMasks {
  u64 Lf, Cr, Letters;
};

/* The 16 bytes at p into bits shift to shift + 15 of the masks. Letters: c, d, e, f and s in
 * either case, and NUL; e is a free extra of the range test, settled by KeywordSecondBytes. CR
 * is rare outside CR LF files, so its bits are put together only when the chunk holds one. */
static inline void MaskChunk(const u8 *p, u32 shift, BlockMasks *m) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i fromC = _mm_sub_epi8(folded, _mm_set1_epi8('c'));
  const __m128i cToF = _mm_cmpeq_epi8(_mm_min_epu8(fromC, _mm_set1_epi8(3)), fromC);
  const __m128i letters =
      _mm_or_si128(_mm_or_si128(cToF, _mm_cmpeq_epi8(folded, _mm_set1_epi8('s'))),
                   _mm_cmpeq_epi8(v, _mm_setzero_si128()));
  const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
  m->Lf |= (u64)(u32)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))) << shift;
  m->Letters |= (u64)(u32)_mm_movemask_epi8(letters) << shift;
  const u32 crBits = (u32)_mm_movemask_epi8(cr);
  if (crBits != 0) m->Cr |= (u64)crBits << shift;
}

/* Bit i of each mask tells about byte i of the 64 at p. */
static inline BlockMasks MaskBlock(const u8 *p) {
  BlockMasks m = {0, 0, 0};
  MaskChunk(p, 0, &m);
  MaskChunk(p + 16, 16, &m);
  MaskChunk(p + 32, 32, &m);
  MaskChunk(p + 48, 48, &m);
  return m;
}

/* MaskBlock in two 32-byte halves, for CPUs with AVX2; the same masks bit for bit. */
__attribute__((target("avx2"))) static inline u64 Mask32(__m256i bytes) {
  return (u64)(u32)_mm256_movemask_epi8(bytes);
}

__attribute__((target("avx2"))) static inline BlockMasks MaskBlockAvx2(const u8 *p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
  const __m256i space = _mm256_set1_epi8(0x20), c = _mm256_set1_epi8('c');
  const __m256i three = _mm256_set1_epi8(3), s = _mm256_set1_epi8('s');
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  const __m256i foldedLo = _mm256_or_si256(lo, space), foldedHi = _mm256_or_si256(hi, space);
  const __m256i fromCLo = _mm256_sub_epi8(foldedLo, c), fromCHi = _mm256_sub_epi8(foldedHi, c);
  const __m256i lettersLo =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(fromCLo, three), fromCLo),
                                      _mm256_cmpeq_epi8(foldedLo, s)),
                      _mm256_cmpeq_epi8(lo, zero));
  const __m256i lettersHi =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(fromCHi, three), fromCHi),
                                      _mm256_cmpeq_epi8(foldedHi, s)),
                      _mm256_cmpeq_epi8(hi, zero));
  BlockMasks m;
  m.Lf = Mask32(_mm256_cmpeq_epi8(lo, lf)) | Mask32(_mm256_cmpeq_epi8(hi, lf)) << 32;
  m.Cr = Mask32(_mm256_cmpeq_epi8(lo, cr)) | Mask32(_mm256_cmpeq_epi8(hi, cr)) << 32;
  m.Letters = Mask32(lettersLo) | Mask32(lettersHi) << 32;
  return m;
}

/* The bytes the masks above mark as letters, one at a time: c to f and s in either case, and
 * NUL. Every keyword must begin with one of them, or the pass would skip its lines. */
static constexpr bool IsMaskLetter(u8 b) {
  return (u8)((b | 0x20) - 'c') <= 3 || (b | 0x20) == 's' || b == 0;
}

static constexpr bool MasksPassEveryKeyword() {
  for (u32 b = 0; b < 256; b++) {
    if (KeywordSecondBytes.Byte[b] != 1 && !IsMaskLetter((u8)b)) return false;
  }
  return true;
}
static_assert(MasksPassEveryKeyword(), "a keyword begins with a byte the letter masks miss");

static inline u32 HighBit(u64 mask) { return 63 - (u32)__builtin_clzll(mask); }

/* The pass itself, over the masks that mask gives; inlined into one copy per vector width so
 * that each calls its own masks directly. */
__attribute__((always_inline)) static inline void SkipPlainLinesWith(
    MboxReader *reader, bool empties, PlainLineRun *run, BlockMasks (*mask)(const u8 *)) {
  run->Consumed = false;
  run->EndedEmpty = false;
  run->HadEmpty = false;
  run->LastEmpty = 0;
  if (reader->Remaining <= 0) return;
  const u8 *const first = reader->Cursor;
  const u8 *const end = first + reader->Remaining;

  // The two latest blocks that held line starts, with their starts and empty lines, and the
  // latest that held an empty line: enough to tell at the end which line was the last consumed
  // and where the last empty line began, without per-block bookkeeping.
  const u8 *lastBlock = nullptr, *blankBlock = nullptr;
  u64 lastStarts = 0, lastBlanks = 0, prevStarts = 0, prevBlanks = 0, blankBits = 0;
  const u8 *block = first;
  u64 stopBit = 0;
  bool stopped = false;
  // The first byte begins a line, as if a LF came before it.
  u64 carryLf = 1, carryCr = 0, carryCrStart = 0;

  for (;; block += 64) {
    const u64 avail = (u64)(end - block);
    BlockMasks m;
    u64 valid = ~(u64)0;
    if (avail >= 64) {
      m = mask(block);
    } else {
      u8 tail[64];
      memset(tail, 'x', sizeof(tail));
      memcpy(tail, block, (size_t)avail);
      m = mask(tail);
      valid = ((u64)1 << avail) - 1;
    }
    // A line starts after a LF and after a CR that no LF follows (the CR of a CR LF pair ends a
    // line only with its LF). An empty line is one CR or LF byte at a start; the LF after the CR
    // of an empty line is an empty line of its own.
    u64 starts = (m.Lf << 1) | carryLf;
    u64 blanks;
    if ((m.Cr | carryCr | carryCrStart) == 0) {
      starts &= valid;
      blanks = starts & m.Lf;
      carryCrStart = 0;
    } else {
      starts |= ((m.Cr & ~(m.Lf >> 1)) << 1) | (carryCr & ~m.Lf & 1);
      starts &= valid;
      const u64 crStarts = starts & m.Cr;
      starts |= m.Lf & ((crStarts << 1) | carryCrStart);
      blanks = starts & (m.Lf | m.Cr);
      carryCrStart = crStarts >> 63;
    }
    carryLf = m.Lf >> 63;
    carryCr = m.Cr >> 63;

    // A letter-led line whose second byte rules every keyword out is plain. The test runs
    // without branches, so the number of such lines in a block costs no misprediction.
    u64 stops = starts & (empties ? 0 : blanks);
    for (u64 letters = starts & m.Letters; letters != 0; letters &= letters - 1) {
      const u32 bit = (u32)__builtin_ctzll(letters);
      const u8 *x = block + bit;
      const u8 expected = KeywordSecondBytes.Byte[x[0]];
      // Unknown past the buffer; CR, LF and NUL end the text, which then matches.
      const u8 second = end - x > 1 ? x[1] : 0;
      const bool plain =
          expected == 1 || (expected != 0 && second > '\r' && (second | 0x20) != expected);
      stops |= (u64)!plain << bit;
    }
    for (; stops != 0; stops &= stops - 1) {
      const u8 *x = block + __builtin_ctzll(stops);
      // ClassifyLine may need a refill to decide when fewer bytes are buffered.
      if (*x == '\n' || *x == '\r' || end - x < CLASSIFY_BYTES ||
          BufferedKeyword(x) != LINE_OTHER) {
        stopBit = stops & (0 - stops);
        starts &= stopBit - 1;
        blanks &= stopBit - 1;
        stopped = true;
        break;
      }
    }
    if (starts != 0) {
      prevStarts = lastStarts;
      prevBlanks = lastBlanks;
      lastBlock = block;
      lastStarts = starts;
      lastBlanks = blanks;
    }
    if (blanks != 0) {
      blankBlock = block;
      blankBits = blanks;
    }
    if (stopped || avail <= 64) break;
  }

  const u8 *final;
  bool endedEmpty;
  if (stopped) {
    final = block + __builtin_ctzll(stopBit);
    if (final == first) return;
    endedEmpty = ((lastBlanks >> HighBit(lastStarts)) & 1) != 0;
  } else {
    // The last buffered line counts only when a LF ends it: one without an end needs a refill,
    // and so does a CR, to be looked past. An empty line, one byte, needs neither.
    const u32 high = HighBit(lastStarts);
    const bool lastIsBlank = ((lastBlanks >> high) & 1) != 0;
    if (lastIsBlank || end[-1] == '\n') {
      final = end;
      endedEmpty = lastIsBlank;
    } else {
      final = lastBlock + high;
      if (final == first) return;
      // The line before the unfinished one: in the same block, or in the one before.
      u64 rest = lastStarts & ~((u64)1 << high);
      if (rest != 0) {
        endedEmpty = ((lastBlanks >> HighBit(rest)) & 1) != 0;
      } else {
        endedEmpty = ((prevBlanks >> HighBit(prevStarts)) & 1) != 0;
      }
    }
  }

  reader->Cursor = (u8 *) final;
  reader->Remaining -= (i32)(u32)(final - first);
  run->Consumed = true;
  run->EndedEmpty = endedEmpty;
  if (blankBlock != nullptr) {
    run->HadEmpty = true;
    // As ReaderPos would have given it at that line's start.
    const u8 *blank = blankBlock + HighBit(blankBits);
    run->LastEmpty = (u64)(reader->BufferPos + (i64)(u32)(blank - reader->Buffer));
  }
}

static void SkipPlainLinesSse2(MboxReader *reader, bool empties, PlainLineRun *run) {
  SkipPlainLinesWith(reader, empties, run, MaskBlock);
}

__attribute__((target("avx2"))) static void SkipPlainLinesAvx2(MboxReader *reader, bool empties,
                                                               PlainLineRun *run) {
  SkipPlainLinesWith(reader, empties, run, MaskBlockAvx2);
}

void SkipPlainLines(MboxReader *reader, bool empties, PlainLineRun *run) {
  if (reader->Avx2 != 0) {
    SkipPlainLinesAvx2(reader, empties, run);
  } else {
    SkipPlainLinesSse2(reader, empties, run);
  }
  ReaderCheck(reader);
}
