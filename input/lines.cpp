/* Line-level reading on the buffered reader: raw lines, unfolded header lines, skipping, and
 * classification by a line's first bytes. */
#include <emmintrin.h>
#include <immintrin.h>
#include <string.h>

#include "input/lines.h"

/* Counts run in 64 bits and are reported in 32: a line too long for any buffer the host can
 * give reports the largest count, which no buffer of a u32 size satisfies. */
static inline u32 ReportedCount(u64 count) {
  return count < READ_LINE_COUNT_SATURATED ? (u32)count : (u32)READ_LINE_COUNT_SATURATED;
}

static inline bool IsBlank(i32 c) { return c == ' ' || c == '\t'; }

/* Looks past a CR: an LF belongs to the terminator and is consumed, any other byte is the next
 * line's and goes back. Returns the byte seen (LF, another byte) or -1 when the data ended. */
static inline i32 LookPastCr(MboxReader *reader) {
  i32 c = ReaderGetByte(reader);
  if (c >= 0 && c != '\n') ReaderUngetByte(reader);
  return c;
}

/* ---- Searching the buffered bytes ----
 * The line operations below work on the bytes the reader already holds: they find the line end
 * with a word-at-a-time search and move the cursor past everything they consume in one step.
 * They consume exactly the bytes the byte-by-byte loops would, and only ever ask ReaderGetByte
 * for a byte once the buffer is used up, so every refill, and every host call, happens at the
 * same point as before. */

static const u64 BYTES_01 = 0x0101010101010101ull;
static const u64 BYTES_80 = 0x8080808080808080ull;

/* High bit set in each byte of word that equals the byte in pattern (pattern repeated in every
 * byte). Exact: no borrow crosses a byte, unlike the shorter haszero form. */
static inline u64 MatchBytes(u64 word, u64 pattern) {
  u64 x = word ^ pattern;
  return ~(((x & ~BYTES_80) + ~BYTES_80) | x) & BYTES_80;
}

/* Index of the first CR or LF among the n bytes at p, or n when there is none. */
static inline u32 FindLineEnd(const u8 *p, u32 n) {
  u32 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 word;
    memcpy(&word, p + i, 8);
    // Text bytes are rarely below 0x0E: one cheap test passes over most words.
    if ((((word - 0x0E0E0E0E0E0E0E0Eull) & ~word) & BYTES_80) == 0) continue;
    u64 hits = MatchBytes(word, 0x0A0A0A0A0A0A0A0Aull) | MatchBytes(word, 0x0D0D0D0D0D0D0D0Dull);
    if (hits != 0) return i + (u32)(__builtin_ctzll(hits) >> 3);
  }
  for (; i < n; i++) {
    if (p[i] == '\n' || p[i] == '\r') return i;
  }
  return n;
}

/* Consumes the buffered bytes up to the first CR or LF, leaving that byte unread, or all of them
 * when none is buffered (the next ReaderGetByte then refills). Returns true when a line end is
 * the next byte. */
static inline bool SkipBufferedText(MboxReader *reader) {
  if (reader->Remaining <= 0) return false;
  u32 left = (u32)reader->Remaining;
  u32 k = FindLineEnd(reader->Cursor, left);
  reader->Cursor += k;
  reader->Remaining -= (i32)k;
  return k < left;
}

i32 ReadRawLine(MboxReader *reader, u8 *buffer, u32 size, u32 *count) {
  u64 n = 0;
  i32 c;
  for (;;) {
    c = ReaderGetByte(reader);
    if (c < 0) {
      *count = ReportedCount(n);
      return READ_LINE_DATA_ENDED;
    }
    if (c == '\n' || c == '\r') break;
    if (n < size) buffer[n] = (u8)c;
    n++;
  }

  i32 result = READ_LINE_WHOLE;
  if (n < size) buffer[n] = (u8)c;
  n++;
  if (c == '\r') {
    i32 next = LookPastCr(reader);
    if (next == '\n') {
      if (n < size) buffer[n] = '\n';
      n++;
    } else if (next < 0) {
      result = READ_LINE_DATA_ENDED;
    }
  }

  if (n < size) {
    buffer[n] = 0;
    *count = (u32)n;
    return result;
  }
  // Room for the line, its terminator and the NUL.
  *count = ReportedCount(n + 1);
  return READ_LINE_TOO_LONG;
}

/* The first "=" among the stored bytes, found lazily: the bytes below a fold never change
 * except where trailing blanks were dropped and overwritten, so each byte is searched once. */
struct FirstEquals {
  u64 Scanned; /* leading stored bytes known to hold no "=" */
  u64 At;      /* its index, or NOT_FOUND */
};
static const u64 NOT_FOUND = ~(u64)0;

/* Whether a fold joins without a blank: the text so far (as far as it is stored) opens an
 * encoded word, "=?", and ends one, "?=", so two encoded words split by a fold stay one run. */
static bool FoldJoins(const u8 *buffer, u64 stored, FirstEquals *eq) {
  if (stored <= 4) return false;
  if (eq->At == NOT_FOUND && eq->Scanned < stored) {
    const void *hit = memchr(buffer + eq->Scanned, '=', (size_t)(stored - eq->Scanned));
    if (hit != nullptr) {
      eq->At = (u64)(static_cast<const u8 *>(hit) - buffer);
    } else {
      eq->Scanned = stored;
    }
  }
  if (eq->At == NOT_FOUND || eq->At + 1 >= stored || buffer[eq->At + 1] != '?') return false;
  return buffer[stored - 2] == '?' && buffer[stored - 1] == '=';
}

i32 ReadHeaderLine(MboxReader *reader, u8 *buffer, u32 size, u32 *count) {
  const u64 start = ReaderPos(reader);
  u64 n = 0;
  i32 result = READ_LINE_WHOLE;
  FirstEquals eq = {0, NOT_FOUND};

  for (;;) {
    // One physical line. Once the data has ended nothing more is read: a failed read would
    // otherwise be retried and could hand out bytes after the reported end.
    i32 c;
    for (;;) {
      // The buffered text of the line in one step, stored as far as it fits.
      if (reader->Remaining > 0) {
        u32 left = (u32)reader->Remaining;
        const u8 *from = reader->Cursor;
        u32 k = FindLineEnd(from, left);
        if (k != 0) {
          if (n < size) {
            u64 room = size - n;
            memcpy(buffer + n, from, (size_t)(k < room ? k : room));
          }
          if (n + k > size) result = READ_LINE_TOO_LONG;
          n += k;
          reader->Cursor += k;
          reader->Remaining -= (i32)k;
        }
      }
      c = ReaderGetByte(reader);
      if (c < 0 || c == '\n') break;
      if (c == '\r') {
        // A CR at the very end still completes the line; only the data is over.
        if (LookPastCr(reader) < 0) c = -2;
        break;
      }
      if (n < size) {
        buffer[n] = (u8)c;
      } else {
        result = READ_LINE_TOO_LONG;
      }
      n++;
    }
    if (c == -1) {
      result = READ_LINE_DATA_ENDED;
      break;
    }
    if (n == 0 || c == -2) break;

    c = ReaderGetByte(reader);
    if (c < 0) break;
    if (!IsBlank(c)) {
      ReaderUngetByte(reader);
      break;
    }

    // A continuation line. The join test sees the text with its trailing blanks.
    u64 stored = n < size ? n : size;
    bool joins = FoldJoins(buffer, stored, &eq);
    do {
      c = ReaderGetByte(reader);
    } while (IsBlank(c));

    if (n <= size) {
      while (n > 0 && (buffer[n - 1] == ' ' || buffer[n - 1] == '\t')) n--;
      if (eq.Scanned > n) eq.Scanned = n;
      if (!joins) {
        if (n < size) {
          buffer[n] = ' ';
        } else {
          result = READ_LINE_TOO_LONG;
        }
        n++;
      }
    } else {
      // Past the buffer the blanks were never stored, so they stay counted.
      result = READ_LINE_TOO_LONG;
      if (!joins) n++;
    }

    if (c < 0) {
      result = READ_LINE_DATA_ENDED;
      break;
    }
    ReaderUngetByte(reader);
  }

  // The caller grows its buffer and reads the same line again from its start.
  if (result == READ_LINE_TOO_LONG) ReaderSeek(reader, (i64)start, READER_FROM_START);
  *count = ReportedCount(n);
  return result;
}

/* The headers the scan captures and the separator candidate, in the order they are tried. */
struct LineKeyword {
  const char *Text;
  i32 Code;
};
static const LineKeyword LineKeywords[] = {
    {"subject:", LINE_SUBJECT}, {"from ", LINE_SEPARATOR}, {"content-length:", LINE_CONTENT_LENGTH},
    {"from:", LINE_FROM},       {"date:", LINE_DATE},
};

/* Enough for "content-length:", the longest keyword. */
enum { CLASSIFY_BYTES = 15 };

/* Whether a line whose first byte is first could begin with one of the keywords: only the
 * keywords' first letters, in either case, and a NUL (which ends the text at once, and an empty
 * text matches every keyword). */
static inline bool MayBeKeyword(u8 first) {
  u8 folded = first | 0x20;
  return folded == 's' || folded == 'f' || folded == 'c' || folded == 'd' || first == 0;
}

/* The rest of a line that matched no keyword: through its terminator. */
static i32 ConsumeOtherLine(MboxReader *reader) {
  for (;;) {
    SkipBufferedText(reader);
    i32 c = ReaderGetByte(reader);
    if (c < 0) return LINE_EOF;
    if (c == '\n') return LINE_OTHER;
    if (c == '\r') return LookPastCr(reader) < 0 ? LINE_EOF : LINE_OTHER;
  }
}

i32 ClassifyLine(MboxReader *reader) {
  const u64 start = ReaderPos(reader);
  u8 text[CLASSIFY_BYTES + 1];
  u32 n = 0;

  // With the first 15 bytes buffered no refill can come before the decision, so it can be made
  // on the buffer in place; the seek back to the line start stays, for its host query.
  if (reader->Remaining >= CLASSIFY_BYTES) {
    const u8 *p = reader->Cursor;
    if (p[0] == '\r' || p[0] == '\n') {
      reader->Cursor++;
      reader->Remaining--;
      return LINE_EMPTY;
    }
    if (!MayBeKeyword(p[0])) return ConsumeOtherLine(reader);
    n = FindLineEnd(p, CLASSIFY_BYTES);
    memcpy(text, p, n);
    text[n] = 0;
    for (const LineKeyword &keyword : LineKeywords) {
      if (PrefixEqualNoCase(text, keyword.Text)) {
        ReaderSeek(reader, (i64)start, READER_FROM_START);
        return keyword.Code;
      }
    }
    return ConsumeOtherLine(reader);
  }

  while (n < CLASSIFY_BYTES) {
    i32 c = ReaderGetByte(reader);
    if (c < 0) return LINE_EOF;
    if (c == '\r' || c == '\n') {
      // An empty line gives up its first terminator byte only, so CR LF is two empty lines here.
      if (n == 0) return LINE_EMPTY;
      ReaderUngetByte(reader);
      break;
    }
    text[n++] = (u8)c;
  }
  text[n] = 0;

  for (const LineKeyword &keyword : LineKeywords) {
    if (PrefixEqualNoCase(text, keyword.Text)) {
      ReaderSeek(reader, (i64)start, READER_FROM_START);
      return keyword.Code;
    }
  }

  return ConsumeOtherLine(reader);
}

/* The keyword code of a line whose first CLASSIFY_BYTES bytes are buffered at p, as ClassifyLine
 * decides it, or LINE_OTHER. */
static i32 BufferedKeyword(const u8 *p) {
  u8 text[CLASSIFY_BYTES + 1];
  u32 n = FindLineEnd(p, CLASSIFY_BYTES);
  memcpy(text, p, n);
  text[n] = 0;
  for (const LineKeyword &keyword : LineKeywords) {
    if (PrefixEqualNoCase(text, keyword.Text)) return keyword.Code;
  }
  return LINE_OTHER;
}

/* ---- Plain lines in bulk ----
 * Masks over 64 buffered bytes at a time: the LF and CR bytes, which give the line starts, and
 * the letters a keyword begins with (and NUL). Empty lines are read off the masks; only lines
 * that begin with such a letter are looked at one by one. */

struct BlockMasks {
  u64 Lf, Cr, Letters;
};

/* The 16 bytes at p into bits shift to shift + 15 of the masks. Letters: c, d, e, f and s in
 * either case, and NUL; e is a free extra of the range test, settled by IsPlainLetterLine. CR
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

/* For a line's first byte, the folded second byte of every keyword that begins with it; 1 when
 * no keyword begins with it, 0 when only a full look can tell (NUL: an empty text, which every
 * keyword matches). Only the letters the masks let through are ever looked up. Only A to Z fold
 * and these letters are lower case, so | 0x20 on the second byte is that fold. */
static const u8 KeywordSecondByte[256] = {
    0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0, 0,   0, 0, 0,   0,   0, 0,   0,
    0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0, 0,   0, 0, 0,   0,   0, 0,   0,
    0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0,   0, 0, 0, 'o', 'a', 1, 'r', 0, 0, 0,   0,   0, 0,   0,
    0, 0, 0, 0, 0, 'u', 0, 0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0, 0,   0, 0, 'o', 'a', 1, 'r', 0,
    0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 'u', 0, 0, 0, 0,   0,   0, 0,   0, 0, 0,   0,   0, 0,   0,
    0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0, 0,   0, 0, 0,   0,   0, 0,   0,
    0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0, 0,   0, 0, 0,   0,   0, 0,   0,
    0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0, 0,   0, 0, 0,   0,   0, 0,   0,
    0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0, 0,   0, 0, 0,   0,   0, 0,   0,
    0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0, 0,   0, 0, 0,
};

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
      const u8 expected = KeywordSecondByte[x[0]];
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
}

i32 SkipLine(MboxReader *reader) {
  for (;;) {
    SkipBufferedText(reader);
    i32 c = ReaderGetByte(reader);
    if (c < 0) return LINE_EOF;
    if (c == '\n') return 0;
    if (c == '\r') {
      LookPastCr(reader);
      return 0;
    }
  }
}

i32 PrefixEqualNoCase(const u8 *text, const char *pattern) {
  for (;; text++, pattern++) {
    u8 a = *text;
    u8 b = (u8)*pattern;
    if (a == 0 || b == 0) return 1;
    if (a >= 'A' && a <= 'Z') a += 0x20;
    if (b >= 'A' && b <= 'Z') b += 0x20;
    if (a != b) return 0;
  }
}
