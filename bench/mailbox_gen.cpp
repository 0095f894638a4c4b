/* The benchmark mailbox generator: one message at a time into a string, from a seeded
 * xoshiro256** stream. Sizes come from a log-normal-like law built with integer arithmetic and
 * correctly rounded square roots only, so the bytes do not depend on the C library's exp().
 *
 * Sections: tables; random numbers and sizes; small pieces (words, addresses, dates, encoded
 * words); headers; bodies; the message. */
#include "bench/mailbox_gen.h"

#include <cmath>
#include <cstring>

namespace mboxbench {

namespace {

// ---------------------------------------------------------------- tables

struct EncodedText {
  const char *charset;
  const char *text; /* bytes in that charset */
  // EncodedWords reads exactly this many bytes, so a changed text needs a changed length.
  // Terminators are not counted.
  uint32_t length;
};

/* Subjects and names in the charsets real mail labels its headers with. The ISO-2022-JP texts
 * carry their escape sequences. */
static const EncodedText kSubjectTexts[] = {
    {"UTF-8", "Caf\xC3\xA9 r\xC3\xA9union \xC3\xA0 Z\xC3\xBCrich", 25},
    {"UTF-8",
     "\xC3\x9C"
     "berpr\xC3\xBC"
     "fung der \xC3\x84nderungen im Vertrag",
     40},
    {"UTF-8",
     "\xD0\x92\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB0 \xD0\xB2 "
     "\xD0\xBF\xD1\x8F\xD1\x82\xD0\xBD\xD0\xB8\xD1\x86\xD1\x83 \xD0\xB2 "
     "\xD0\xBE\xD1\x84\xD0\xB8\xD1\x81\xD0\xB5",
     46},
    {"UTF-8",
     "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2\xE3\x81\xAB\xE3\x81"
     "\xA4\xE3\x81\x84\xE3\x81\xA6",
     30},
    {"UTF-8", "Quarterly results \xF0\x9F\x93\x88 are in", 29},
    {"UTF-8",
     "\xC3\x91"
     "and\xC3\xBA y ping\xC3\xBCino \xE2\x80\x94 se\xC3\xB1"
     "al",
     30},
    {"UTF-8",
     "\xCE\xA0\xCF\x81\xCE\xBF\xCF\x83\xCF\x86\xCE\xBF\xCF\x81\xCE\xAC \xCE\xB3\xCE\xB9\xCE\xB1 "
     "\xCF\x83\xCE\xAE\xCE\xBC\xCE\xB5\xCF\x81\xCE\xB1 \xCE\xBC\xCF\x8C\xCE\xBD\xCE\xBF",
     45},
    {"UTF-8",
     "R\xC3\xBC"
     "ckmeldung zum Angebot f\xC3\xBCr n\xC3\xA4"
     "chste Woche",
     44},
    {"UTF-8",
     "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xA4\x87\xE4\xBB\xBD\xE5\xB7\xB2\xE5\xAE\x8C\xE6\x88\x90", 21},
    {"UTF-8",
     "Re: Caf\xC3\xA9 au lait et cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
     "e",
     36},
    {"ISO-8859-1", "Caf\xE9 r\xE9union \xE0 Gen\xE8ve", 21},
    {"ISO-8859-1",
     "\xDC"
     "berpr\xFC"
     "fung f\xFCr J\xFCrgen",
     22},
    {"ISO-8859-1",
     "A\xE7\xE3o de gra\xE7"
     "as",
     14},
    {"ISO-8859-1",
     "Se\xF1"
     "al d\xE9"
     "bil en M\xE1laga",
     21},
    {"ISO-8859-1", "Sm\xF6rg\xE5sbord p\xE5 fredag", 21},
    {"Windows-1252", "\x93Quoted\x94 offer \x97 50 \x80 off", 25},
    {"Windows-1252", "R\xE9sum\xE9 \x96 final version", 22},
    {"Windows-1252", "Don\x92t miss the \x91special\x92 deal", 29},
    {"Windows-1252", "Preis: 100 \x80 \x95 Lieferung", 24},
    {"ISO-2022-JP", "\x1B$B2q5D$N5D;vO\x3F$K$D$$$F\x1B(B", 26},
    {"ISO-2022-JP", "\x1B$B$*8+@Q$b$j$N$40MMj\x1B(B", 24},
    {"ISO-2022-JP",
     "\x1B$B\x3F"
     "7$7$$%W%m%8%'%/%H$N7o\x1B(B",
     28},
    {"ISO-2022-JP", "\x1B$B=5Kv$N$*CN$i$;\x1B(B", 20},
    {"KOI8-R", "\xF7\xD3\xD4\xD2\xC5\xDE\xC1 \xD7 \xD0\xD1\xD4\xCE\xC9\xC3\xD5", 17},
    {"KOI8-R", "\xEF\xD4\xDE\xA3\xD4 \xDA\xC1 \xCB\xD7\xC1\xD2\xD4\xC1\xCC", 16},
    {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4 \xC9\xDA \xED\xCF\xD3\xCB\xD7\xD9", 16},
    {"KOI8-R",
     "\xEE\xCF\xD7\xCF\xC5 \xD0\xD2\xC5\xC4\xCC\xCF\xD6\xC5\xCE\xC9\xC5 \xD0\xCF "
     "\xD0\xD2\xCF\xC5\xCB\xD4\xD5",
     28},
};
// Display names for the From header, drawn by AppendMessage in place of the plain first and last
// name.
static const EncodedText kNameTexts[] = {
    {"UTF-8", "Fran\xC3\xA7ois Dupr\xC3\xA9", 16},
    {"UTF-8", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", 15},
    {"UTF-8",
     "\xC5\x81ukasz Wr\xC3\xB3"
     "bel",
     15},
    {"UTF-8", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
     21},
    {"UTF-8", "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E", 13},
    {"ISO-8859-1", "J\xFCrgen M\xFCller", 13},
    {"ISO-8859-1", "S\xF8ren Kierkeg\xE5rd", 16},
    {"ISO-8859-1",
     "Jos\xE9 N\xFA\xF1"
     "ez",
     10},
    {"Windows-1252",
     "Ren\xE9"
     "e O\x92"
     "Brien",
     13},
    {"Windows-1252", "Bj\xF6rn \x8Aimek", 11},
    {"ISO-2022-JP", "\x1B$B;3ED\x1B(B \x1B$BB@O:\x1B(B", 21},
    {"ISO-2022-JP", "\x1B$B:4F#\x1B(B \x1B$B2V;R\x1B(B", 21},
    {"KOI8-R", "\xE9\xD7\xC1\xCE \xF0\xC5\xD4\xD2\xCF\xD7", 11},
    {"KOI8-R", "\xEE\xC1\xD4\xC1\xCC\xD8\xD1 \xF3\xCD\xC9\xD2\xCE\xCF\xD7\xC1", 16},
};

// Words are picked by index, so adding, removing or moving an entry changes the generated bytes
// for every seed. The list contains "from", which Sentence must keep out of the opening position.
const char *const kWords[] = {
    "the",      "of",       "and",      "to",       "in",         "is",        "that",
    "for",      "it",       "as",       "was",      "with",       "be",        "by",
    "on",       "not",      "he",       "this",     "are",        "or",        "his",
    "from",     "at",       "which",    "but",      "have",       "an",        "had",
    "they",     "you",      "were",     "their",    "one",        "all",       "we",
    "can",      "her",      "has",      "there",    "been",       "if",        "more",
    "when",     "will",     "would",    "who",      "so",         "no",        "meeting",
    "project",  "report",   "budget",   "schedule", "release",    "server",    "update",
    "customer", "invoice",  "contract", "proposal", "deadline",   "quarter",   "review",
    "draft",    "attached", "please",   "thanks",   "regards",    "question",  "issue",
    "build",    "test",     "failure",  "deploy",   "database",   "backup",    "network",
    "office",   "tomorrow", "Monday",   "Friday",   "morning",    "afternoon", "weekend",
    "team",     "manager",  "agenda",   "minutes",  "notes",      "summary",   "details",
    "change",   "request",  "approval", "feedback", "document",   "version",   "final",
    "planning", "travel",   "hotel",    "flight",   "conference", "workshop",  "training",
    "security", "password", "account",  "access",   "policy",     "support",   "ticket",
    "shipment", "delivery", "order",    "payment",  "price",      "discount",  "offer",
    "could",    "should",   "might",    "must",     "need",       "want",      "think",
    "know",     "see",      "look",     "make",     "take",       "give",      "send",
    "check",    "confirm",  "discuss",  "prepare",  "finish",     "start",     "continue",
    "about",    "after",    "before",   "between",  "during",     "until",     "without",
    "again",    "already",  "also",     "always",   "only",       "still",     "soon",
    "very",     "quite",    "really",   "probably", "perhaps",    "maybe",     "certainly",
    "new",      "old",      "good",     "great",    "small",      "large",     "important",
    "next",     "last",     "first",    "second",   "other",      "same",      "different",
    "system",   "process",  "service",  "product",  "market",     "company",   "department",
    "data",     "results",  "numbers",  "figures",  "analysis",   "research",  "study",
    "time",     "week",     "month",    "year",     "day",        "hour",      "minute",
};
const uint32_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

const char *const kFirstNames[] = {
    "James", "Mary",   "Robert", "Patricia", "John",  "Jennifer", "Michael", "Linda",
    "David", "Elena",  "Wei",    "Priya",    "Ahmed", "Fatima",   "Carlos",  "Sofia",
    "Kenji", "Yuki",   "Olga",   "Dmitri",   "Anna",  "Lars",     "Ingrid",  "Pierre",
    "Marie", "Giulia", "Marco",  "Aisha",    "Omar",  "Hannah",   "Noah",    "Emma",
};
const char *const kLastNames[] = {
    "Smith",  "Johnson", "Williams", "Brown",   "Jones",  "Garcia", "Miller",  "Davis",
    "Wilson", "Taylor",  "Anderson", "Thomas",  "Moore",  "Martin", "Lee",     "Clark",
    "Chen",   "Wang",    "Kumar",    "Singh",   "Novak",  "Ivanov", "Schmidt", "Fischer",
    "Rossi",  "Bianchi", "Dubois",   "Laurent", "Tanaka", "Suzuki", "Hansen",  "Larsen",
};
const char *const kDomains[] = {
    "example.com",
    "example.org",
    "example.net",
    "mail.example.com",
    "corp.example.com",
    "lists.example.org",
    "university.example.edu",
    "shop.example.net",
    "example.co.uk",
    "example.de",
    "example.fr",
    "example.jp",
    "example.ru",
    "dev.example.io",
    "support.example.com",
    "news.example.org",
};
const uint32_t kDomainCount = sizeof(kDomains) / sizeof(kDomains[0]);

const char *const kListNames[] = {"dev", "announce", "users", "ops", "sales", "research"};
const char *const kMailers[] = {
    "X-Mailer: Microsoft Outlook 16.0",
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:102.0) Gecko/20100101 Thunderbird/102.8.0",
    "X-Mailer: Apple Mail (2.3696.120.41.1.1)",
    "User-Agent: Mutt/2.2.9 (2022-11-12)",
    "X-Mailer: git-send-email 2.39.2",
    "User-Agent: Roundcube Webmail/1.6.1",
};
// Each row pairs the media type with the file name extension used for it in the attachment
// headers.
const char *const kAttachmentTypes[][2] = {
    {"application/pdf", "pdf"},
    {"image/jpeg", "jpg"},
    {"image/png", "png"},
    {"application/zip", "zip"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
};
/* Prose that starts a line with "From ": harmless in a body unless a reader splits at every
 * such line. */
const char *const kFromPhrases[] = {
    "From what I understand", "From the numbers above", "From our side",
    "From there it should",   "From next week on",      "From the log it looks like",
};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts with Thursday because day 0, 1970-01-01, was one. The date writers index it with the day
// number modulo 7.
const char *const kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
// Offsets from UTC in minutes, negative to the west. Whole minutes allow half-hour zones: 330
// prints as +0530.
const int32_t kZoneMinutes[] = {0, 60, 120, -300, -420, -480, 330, 540, 180, -180, 600};

// Indexed by a 6-bit value, so the order is that of the base64 standard.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";

// Takes the array by reference, so passing a plain pointer does not compile instead of giving a
// wrong count.
template <typename T, size_t N>
constexpr uint32_t Count(T (&)[N]) {
  return N;
}

// Digits are produced from the low end into a buffer and copied out backwards. The do loop makes 0
// print as "0". Width is a minimum filled with zeros, so 7 at width 2 gives "07", while a longer
// number is never shortened. The buffer has room for the 20 digits of the largest 64-bit value.
void AppendNumber(std::string &out, uint64_t value, int width = 0) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

/* Days since 1970-01-01 to a civil date (proleptic Gregorian). */
void CivilFromDays(int64_t days, int64_t &year, uint32_t &month, uint32_t &day) {
  // Moves day 0 to 1 March of year 0. With years that start in March, the leap day falls at the
  // end of a year and the month lengths follow one linear formula. The work is then done in eras
  // of 400 years, which are 146097 days each.
  days += 719468;
  // Division truncates toward zero, so days before the era start are shifted first to round down.
  // This keeps the day within the era in 0 to 146096.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  uint64_t doe = uint64_t(days - era * 146097);
  // Takes out the leap days gathered so far before dividing by 365. For 1970-01-01 the day of the
  // era is 135080, which gives year 369 of the era and, below, day 306 of that March-based year.
  uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0. Day 306 gives month 10, which is January, and day of month
  // 1.
  uint64_t mp = (5 * doy + 2) / 153;
  day = uint32_t(doy - (153 * mp + 2) / 5 + 1);
  month = uint32_t(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next calendar year: 369 + 4 * 400 + 1 = 1970.
  year = int64_t(yoe) + era * 400 + (month <= 2);
}

// Rounds down for negative values too, so the seconds left over in a day stay in 0 to 86399. One
// second before the epoch is day -1, second 86399, not day 0, second -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// ---------------------------------------------------------------- random numbers and sizes

MailboxGenerator::MailboxGenerator(const GenOptions &options) : options_(options) {
  // Spreads one seed over the four state words. xoshiro cannot leave an all-zero state, so the
  // seed is not copied in directly; with this mixing even seed 0 starts properly.
  uint64_t x = options.seed;
  for (uint64_t &s : state_) {  // splitmix64, the usual way to seed xoshiro
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    s = z ^ (z >> 31);
  }
  // This already draws from the stream, so it must follow the seeding loop.
  clock_ = 1420070400 + int64_t(Below(86400 * 365));  // some time in 2015
}

// The single source of randomness. The output depends on the number and order of draws, so a draw
// added, removed or moved anywhere changes everything generated after it for the same seed.
uint64_t MailboxGenerator::Next() {
  auto rotl = [](uint64_t v, int k) { return (v << k) | (v >> (64 - k)); };
  uint64_t result = rotl(state_[1] * 5, 7) * 9;
  // Must be taken before the lines below change state_[1].
  uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  return result;
}

uint32_t MailboxGenerator::Below(uint32_t n) {
  // Scales the upper 32 bits of a draw by n and keeps the integer part, which gives 0 to n - 1
  // without a division. An upper half of 0x80000000 with n = 1000 gives 500. A bound of 0 yields 0
  // but still uses up a draw.
  return uint32_t(((Next() >> 32) * uint64_t(n)) >> 32);
}

/* log2(size) = 13 + 2.5 (S - 2) with S the sum of four uniform variables: close to a log-normal
 * law with median 8 KiB and a natural-log spread of 1, bounded so that nothing needs clamping
 * beyond the 2 KB and 200 KB limits. 2^f is taken from square roots of 2, which IEEE rounds
 * exactly everywhere. */
uint32_t MailboxGenerator::MessageSize() {
  int64_t sum = 0;
  for (int i = 0; i < 4; ++i) sum += int64_t(Next() >> 48);    // 16-bit fractions
  // The sum lies between 0 and 262140, and its middle, 131072, leaves exactly 13, or 8192 bytes.
  // The lowest sum gives 8 and the highest just under 18, so the exponent is never negative and
  // the shift and mask below split it cleanly.
  int64_t log2Fixed = 13 * 65536 + (sum - 2 * 65536) * 5 / 2;  // 16 fraction bits
  int64_t whole = log2Fixed >> 16;
  uint32_t fraction = uint32_t(log2Fixed & 0xFFFF);
  double value = 1.0, root = 2.0;
  // Bit 15 stands for one half, bit 14 for a quarter and so on, while root runs through the square
  // root of 2, its fourth root and further. The product of the roots whose bits are set is 2 to
  // the fraction. For a fraction of 0x8000 only the first root counts: with a whole part of 13 the
  // size is 8192 * 1.41421, or 11585.
  for (int bit = 15; bit >= 0; --bit) {
    root = std::sqrt(root);
    if (fraction & (1u << bit)) value *= root;
  }
  // Scaling by a power of two adds no rounding.
  double size = std::ldexp(value, int(whole));
  if (size < 2048) return 2048;
  if (size > 204800) return 204800;
  return uint32_t(size);
}

// ---------------------------------------------------------------- small pieces

void MailboxGenerator::Eol(std::string &out) const {
  if (options_.crlf) out.push_back('\r');
  out.push_back('\n');
}

void MailboxGenerator::Word(std::string &out) { out += kWords[Below(kWordCount)]; }

/* Words until the text is between minLength and maxLength bytes long (appended to out). */
void MailboxGenerator::Sentence(std::string &out, uint32_t minLength, uint32_t maxLength) {
  const size_t start = out.size();
  // Both bounds can be drawn, because of the added 1. The maximum must not be below the minimum,
  // or the unsigned difference wraps.
  const uint32_t target = minLength + Below(maxLength - minLength + 1);
  while (out.size() - start < target) {
    // Remembers the end of the text before the comma and blank, so a word that does not fit can be
    // taken back together with its separator.
    const size_t before = out.size();
    if (before > start) {
      if (Chance(6)) out.push_back(',');
      out.push_back(' ');
    }
    const size_t wordStart = out.size();
    Word(out);
    // A sentence never opens with "From ": where such lines appear is decided by the caller.
    while (before == start && out.compare(wordStart, std::string::npos, "from") == 0) {
      // Draws again until the opening word is a different one. The comparison covers the whole
      // word, so only an exact "from" is refused.
      out.resize(wordStart);
      Word(out);
    }
    // Capitalises the opening word. Words stored with a capital, such as "Monday", fail the range
    // test and stay as they are.
    if (before == start && out[wordStart] >= 'a' && out[wordStart] <= 'z') out[wordStart] -= 0x20;
    // A word that passes the maximum is removed and the sentence ends short of its target. The
    // first word is kept whatever its length, so the sentence is never empty.
    if (out.size() - start > maxLength && before > start) {
      out.resize(before);
      break;
    }
  }
  // The full stop is not part of the length limit: with a maximum of 74 the result can be 75
  // bytes. The subject code strips it again.
  out.push_back('.');
}

void MailboxGenerator::Domain(std::string &out, uint32_t index) {
  out += kDomains[index % kDomainCount];
}

/* first.last@domain for a person of the pool. */
void MailboxGenerator::Mailbox(std::string &out, uint32_t person) {
  // The number is split like digits in base 32: the remainder picks the first name and the
  // quotient the last name, so the people 0 to 599 used here have different names. Person 33 gets
  // entry 1 of both lists.
  const char *first = kFirstNames[person % Count(kFirstNames)];
  const char *last = kLastNames[(person / Count(kFirstNames)) % Count(kLastNames)];
  // Setting bit 0x20 lowers ASCII letters. It suits these names because they hold nothing but
  // letters.
  for (const char *p = first; *p; ++p) out.push_back(char(*p | 0x20));
  out.push_back('.');
  for (const char *p = last; *p; ++p) out.push_back(char(*p | 0x20));
  out.push_back('@');
  // The Message-ID, signature and authentication headers also derive their domain from the sender
  // divided by 7, so they agree with the sender's address. The divisor has to change in all of
  // them together.
  Domain(out, person / 7);
}

/* ctime form, exactly 24 bytes: "Mon Jan  1 00:00:00 2000". */
void MailboxGenerator::EnvelopeDate(std::string &out, int64_t when) {
  int64_t days = FloorDiv(when, 86400);
  int64_t seconds = when - days * 86400;
  int64_t year;
  uint32_t month, day;
  CivilFromDays(days, year, month, day);
  // Adding 7 before the second remainder keeps the index in range for days before 1970.
  out += kWeekdays[((days % 7) + 7) % 7];
  out.push_back(' ');
  out += kMonths[month - 1];
  out.push_back(' ');
  // A one-digit day is padded with a blank, not a zero, which holds the form at its fixed width.
  if (day < 10) out.push_back(' ');
  AppendNumber(out, day);
  out.push_back(' ');
  AppendNumber(out, uint64_t(seconds / 3600), 2);
  out.push_back(':');
  AppendNumber(out, uint64_t(seconds / 60 % 60), 2);
  out.push_back(':');
  AppendNumber(out, uint64_t(seconds % 60), 2);
  out.push_back(' ');
  AppendNumber(out, uint64_t(year));
}

/* RFC 5322 form in the sender's zone: "Tue, 5 Mar 2024 09:12:44 +0100". */
void MailboxGenerator::HeaderDate(std::string &out, int64_t when, int32_t offsetMinutes) {
  // The whole date is computed from the shifted time, so the weekday and day change with the zone.
  // 23:30 UTC at +0100 is already 00:30 on the next day.
  int64_t local = when + int64_t(offsetMinutes) * 60;
  int64_t days = FloorDiv(local, 86400);
  int64_t seconds = local - days * 86400;
  int64_t year;
  uint32_t month, day;
  CivilFromDays(days, year, month, day);
  out += kWeekdays[((days % 7) + 7) % 7];
  out += ", ";
  AppendNumber(out, day);
  out.push_back(' ');
  out += kMonths[month - 1];
  out.push_back(' ');
  AppendNumber(out, uint64_t(year));
  out.push_back(' ');
  AppendNumber(out, uint64_t(seconds / 3600), 2);
  out.push_back(':');
  AppendNumber(out, uint64_t(seconds / 60 % 60), 2);
  out.push_back(':');
  AppendNumber(out, uint64_t(seconds % 60), 2);
  out.push_back(' ');
  out.push_back(offsetMinutes < 0 ? '-' : '+');
  // The sign is dropped before the split, otherwise the remainder of a negative offset would be
  // negative as well. -300 prints as -0500.
  int32_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  AppendNumber(out, uint64_t(magnitude / 60), 2);
  AppendNumber(out, uint64_t(magnitude % 60), 2);
}

/* One line of base64 for rawBytes random bytes (57 give the usual 76 characters). */
void MailboxGenerator::Base64Line(std::string &out, uint32_t rawBytes) {
  // rawBytes must not exceed these 60 bytes: the fill loop stops at the end of the array, but the
  // encoding below trusts the argument. The callers pass 57 at most.
  uint8_t raw[60];
  for (uint32_t i = 0; i < rawBytes; i += 8) {
    // One draw supplies 8 bytes, taken from the low end up, so a full line of 57 bytes costs 8
    // draws.
    uint64_t r = Next();
    for (uint32_t j = 0; j < 8 && i + j < sizeof(raw); ++j) raw[i + j] = uint8_t(r >> (8 * j));
  }
  uint32_t i = 0;
  for (; i + 3 <= rawBytes; i += 3) {
    uint32_t v = (uint32_t(raw[i]) << 16) | (uint32_t(raw[i + 1]) << 8) | raw[i + 2];
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  // One byte left over gives two characters and "==", two give three characters and a single "=".
  if (i < rawBytes) {
    uint32_t v = uint32_t(raw[i]) << 16;
    if (i + 1 < rawBytes) v |= uint32_t(raw[i + 1]) << 8;
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < rawBytes ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  Eol(out);
}

/* The text as RFC 2047 encoded words of at most 75 characters, Q or B chosen per text, folded
 * before a word that would take the line past 76 characters. UTF-8 is cut only between
 * characters and ISO-2022-JP not at all, since a cut there would need its escapes repeated. */
void MailboxGenerator::EncodedWords(std::string &out, const char *charset, const char *text,
                                    uint32_t length, size_t lineStart) {
  bool utf8 = std::strcmp(charset, "UTF-8") == 0;
  bool jis = std::strcmp(charset, "ISO-2022-JP") == 0;
  bool base64 = (jis || std::strcmp(charset, "KOI8-R") == 0) ? Chance(80) : Chance(50);
  // The fixed characters are "=?", "?B?" or "?Q?", and "?=", 7 in all. For UTF-8 the overhead is
  // 12, leaving 63 characters for the encoded text.
  const uint32_t overhead = uint32_t(std::strlen(charset)) + 7;  // =? ? ?Q? ?=
  const uint32_t room = 75 - overhead;
  uint32_t pos = 0;
  bool firstWord = true;
  std::string word;
  while (pos < length) {
    word.clear();
    word += "=?";
    word += charset;
    word += base64 ? "?B?" : "?Q?";
    uint32_t end = pos;
    if (base64) {
      // Base64 turns 3 bytes into 4 characters, so the room is first cut to whole groups: 63
      // allows 15 groups, or 45 bytes, and a word of 72 characters. ISO-2022-JP takes the whole
      // text at once.
      uint32_t maxRaw = jis ? length - pos : room / 4 * 3;
      end = pos + (length - pos < maxRaw ? length - pos : maxRaw);
      // A byte of the form 10xxxxxx continues a UTF-8 character. If the first byte left out is
      // one, the cut lies inside a character, and end moves back until that character starts the
      // next word.
      if (utf8)
        while (end < length && end > pos && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
      // Each word is encoded and padded on its own, since a reader decodes every encoded word
      // separately. A cut moved back from 45 to 44 bytes therefore ends its word with "=".
      for (uint32_t i = pos; i < end; i += 3) {
        uint32_t n = end - i < 3 ? end - i : 3;
        uint32_t v = uint32_t(uint8_t(text[i])) << 16;
        if (n > 1) v |= uint32_t(uint8_t(text[i + 1])) << 8;
        if (n > 2) v |= uint8_t(text[i + 2]);
        word.push_back(kBase64Alphabet[v >> 18]);
        word.push_back(kBase64Alphabet[(v >> 12) & 63]);
        word.push_back(n > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        word.push_back(n > 2 ? kBase64Alphabet[v & 63] : '=');
      }
    } else {
      uint32_t used = 0;
      while (end < length) {
        // a whole UTF-8 character at a time
        uint32_t charEnd = end + 1;
        if (utf8)
          while (charEnd < length && (uint8_t(text[charEnd]) & 0xC0) == 0x80) ++charEnd;
        // Plain characters and blanks take one position, anything else three. This test has to
        // match the one in the writing loop below, or the word would be longer than the length
        // counted for it.
        uint32_t cost = 0;
        for (uint32_t i = end; i < charEnd; ++i) {
          uint8_t c = uint8_t(text[i]);
          cost += (c == ' ' || (c > 0x20 && c < 0x7F && c != '=' && c != '?' && c != '_')) ? 1 : 3;
        }
        // Requiring used above 0 puts at least one character in each word, so the outer loop
        // always moves forward.
        if (!jis && used + cost > room && used > 0) break;
        for (uint32_t i = end; i < charEnd; ++i) {
          uint8_t c = uint8_t(text[i]);
          if (c == ' ') {
            // In Q encoding a blank is written as an underscore, which is why a real underscore is
            // among the characters written in hex.
            word.push_back('_');
          } else if (c > 0x20 && c < 0x7F && c != '=' && c != '?' && c != '_') {
            word.push_back(char(c));
          } else {
            word.push_back('=');
            word.push_back(kHex[c >> 4]);
            word.push_back(kHex[c & 15]);
          }
        }
        used += cost;
        end = charEnd;
      }
    }
    word += "?=";
    // The first word goes directly after what the caller has already written on the line. Later
    // ones are separated by a blank, which decoders drop between adjacent encoded words, so the
    // pieces join without a gap.
    if (!firstWord) {
      // The added 1 is the separating blank. After a fold that same blank opens the new line and
      // marks it as a continuation, and lineStart moves so the next word is measured from there.
      if (out.size() - lineStart + 1 + word.size() > 76) {
        Eol(out);
        lineStart = out.size();
      }
      out.push_back(' ');
    }
    out += word;
    firstWord = false;
    pos = end;
  }
}

// ---------------------------------------------------------------- headers

/* One hop of the Received chain: three physical lines. */
void MailboxGenerator::Received(std::string &out, int64_t when, uint32_t hop, uint32_t &lines) {
  // Drawn once and used for both mentions of the relay, so the two names in the line agree.
  uint32_t relay = Below(1000);
  out += "Received: from mail-";
  AppendNumber(out, relay);
  out.push_back('.');
  Domain(out, relay + hop);
  out += " (mail-";
  AppendNumber(out, relay);
  out.push_back('.');
  Domain(out, relay + hop);
  out += " [";
  AppendNumber(out, 10 + Below(200));
  out.push_back('.');
  AppendNumber(out, Below(256));
  out.push_back('.');
  AppendNumber(out, Below(256));
  out.push_back('.');
  AppendNumber(out, 1 + Below(254));
  out += "])";
  Eol(out);
  out += "\tby mx";
  AppendNumber(out, hop + 1);
  out += ".example.net (Postfix) with ESMTPS id ";
  for (int i = 0; i < 11; ++i) out.push_back(kHex[Below(16)]);
  Eol(out);
  out += "\tfor <inbox@example.net>; ";
  HeaderDate(out, when, 0);
  Eol(out);
  // Must equal the number of line ends written above, because AppendMessage uses it to reach an
  // exact header length.
  lines += 3;
}

// ---------------------------------------------------------------- bodies

/* Paragraphs of prose until the body has target bytes: replies quoted with "> ", forwarded
 * header blocks, a signature. Lines that begin "From " appear both after a blank line (always
 * quoted, as writers do) and inside paragraphs (quoted only with quoteFrom). */
void MailboxGenerator::TextBody(std::string &out, size_t bodyStart, uint64_t target,
                                MessageStats &stats) {
  bool firstParagraph = true;
  // The target is tested between paragraphs only, and the signature follows after it, so the body
  // normally ends somewhat beyond the target.
  while (out.size() - bodyStart < target) {
    if (!firstParagraph) Eol(out);
    firstParagraph = false;
    // Out of 1000: values below 100 give a quoted reply, the next 30 a forwarded header block, the
    // next 2 a pasted raw message, and the rest ordinary prose.
    uint32_t kind = Below(1000);
    if (kind < 100) {
      out += "On ";
      // Between one hour and about three days before the current message, so a quoted message is
      // older than its reply.
      HeaderDate(out, clock_ - 3600 - Below(86400 * 3), 0);
      out.push_back(',');
      out.push_back(' ');
      out += kFirstNames[Below(Count(kFirstNames))];
      out += " wrote:";
      Eol(out);
      for (uint32_t n = 2 + Below(7); n > 0; --n) {
        out += Chance(20) ? "> > " : "> ";
        Sentence(out, 30, 70);
        Eol(out);
      }
    } else if (kind < 130) {
      out += "-----Original Message-----";
      Eol(out);
      uint32_t person = Below(600);
      out += "From: ";
      out += kFirstNames[person % Count(kFirstNames)];
      out.push_back(' ');
      out += kLastNames[(person / Count(kFirstNames)) % Count(kLastNames)];
      out += " <";
      Mailbox(out, person);
      out.push_back('>');
      Eol(out);
      out += "Sent: ";
      HeaderDate(out, clock_ - 86400 - Below(86400 * 30), 0);
      Eol(out);
      out += "To: ";
      Mailbox(out, Below(600));
      Eol(out);
      out += "Subject: ";
      Sentence(out, 15, 50);
      Eol(out);
    } else if (kind < 132) {
      // A raw message pasted into the text: its envelope line comes right after a text line.
      out += "Here is the message exactly as it arrived:";
      Eol(out);
      if (options_.quoteFrom) out.push_back('>');
      out += "From ";
      Mailbox(out, Below(600));
      out.push_back(' ');
      EnvelopeDate(out, clock_ - 86400 - Below(86400 * 30));
      Eol(out);
      // Counts only lines that really begin "From ". With quoteFrom they start with ">" and are
      // left out, here and in the prose below.
      if (!options_.quoteFrom) stats.bodyFromLines++;
      out += "Subject: ";
      Sentence(out, 15, 50);
      Eol(out);
    } else {
      uint32_t lines = 1 + Below(7);
      for (uint32_t i = 0; i < lines; ++i) {
        if (i == 0 && Chance(1)) {
          out += ">From ";  // after a blank line: every mbox writer quotes this one
          Sentence(out, 30, 60);
        } else if (i > 0 && Below(1500) == 0) {
          if (options_.quoteFrom)
            out.push_back('>');
          else
            stats.bodyFromLines++;
          out += kFromPhrases[Below(Count(kFromPhrases))];
          out.push_back(' ');
          Sentence(out, 20, 50);
        } else {
          Sentence(out, 40, 74);
        }
        Eol(out);
      }
    }
  }
  Eol(out);
  // Two dashes and a trailing blank are the customary signature marker; the blank is part of it.
  out += "-- ";
  Eol(out);
  out += kFirstNames[Below(Count(kFirstNames))];
  Eol(out);
}

// ---------------------------------------------------------------- the message

MessageStats MailboxGenerator::AppendMessage(std::string &out) {
  // The header is built in pieces because its length is fixed in advance: core holds the required
  // fields, extra the optional ones, and the Received chain and fillers make up the difference.
  // Only then are the pieces written, in the order Return-Path, Received, fillers, extra, core.
  MessageStats stats;
  const size_t messageStart = out.size();
  const uint32_t size = MessageSize();
  // Time moves on by 1 to 3600 seconds per message, so the messages are in date order throughout
  // the mailbox.
  clock_ += 1 + Below(3600);
  const int32_t zone = kZoneMinutes[Below(Count(kZoneMinutes))];
  const uint32_t sender = Below(600);
  const uint32_t recipient = Below(600);

  // Envelope: mostly the sender's address; daemons and list bounces have their own forms.
  std::string envelope;
  uint32_t envelopeKind = Below(100);
  if (envelopeKind < 3) {
    envelope = "MAILER-DAEMON";
  } else if (envelopeKind < 15) {
    envelope = "bounces+";
    AppendNumber(envelope, Below(100000));
    envelope += "-";
    // Lowers the hex letters; digits already have this bit set and do not change.
    for (int i = 0; i < 6; ++i) envelope.push_back(kHex[Below(16)] | 0x20);
    envelope += "@lists.example.org";
  } else {
    Mailbox(envelope, sender);
  }
  out += "From ";
  out += envelope;
  out.push_back(' ');
  EnvelopeDate(out, clock_ + 5);
  Eol(out);

  // Between 15 and 40 header lines, folded lines counted singly. The separator line and the
  // closing blank line are not included.
  const uint32_t targetLines = 15 + Below(26);

  // The fixed part of the header block comes first so the Received chain can fill the rest.
  std::string core;
  uint32_t coreLines = 0;
  core += "Message-ID: <";
  AppendNumber(core, Next() >> 20);
  core.push_back('.');
  // The running number keeps Message-IDs distinct even if the random part repeats.
  AppendNumber(core, messages_);
  core.push_back('@');
  Domain(core, sender / 7);
  core.push_back('>');
  Eol(core);
  core += "Date: ";
  HeaderDate(core, clock_, zone);
  Eol(core);
  coreLines += 2;

  core += "From: ";
  if (Chance(20)) {
    const EncodedText &name = kNameTexts[Below(Count(kNameTexts))];
    // The 6 bytes of "From: " are already written, so the line start lies that far back for the
    // folding limit.
    EncodedWords(core, name.charset, name.text, name.length, core.size() - 6);
    stats.encodedName = true;
  } else if (Chance(85)) {
    core.push_back('"');
    core += kFirstNames[sender % Count(kFirstNames)];
    core.push_back(' ');
    core += kLastNames[(sender / Count(kFirstNames)) % Count(kLastNames)];
    core.push_back('"');
  }
  // Still ending in the blank of "From: " means that neither kind of name was written, and the
  // address stands alone without angle brackets.
  if (core.back() == ' ') {
    Mailbox(core, sender);
  } else {
    core += " <";
    Mailbox(core, sender);
    core.push_back('>');
  }
  Eol(core);
  coreLines++;

  core += "To: ";
  Mailbox(core, recipient);
  if (Chance(30)) {
    core.push_back(',');
    Eol(core);
    core.push_back('\t');
    Mailbox(core, Below(600));
    coreLines++;
  }
  Eol(core);
  coreLines++;
  if (Chance(25)) {
    core += "Cc: ";
    Mailbox(core, Below(600));
    Eol(core);
    coreLines++;
  }

  size_t subjectLine = core.size();
  core += "Subject: ";
  bool reply = Chance(30);
  if (reply) core += "Re: ";
  if (Chance(15)) {
    core += "[";
    core += kListNames[Below(Count(kListNames))];
    core += "] ";
  }
  if (Below(3) == 0) {
    const EncodedText &text = kSubjectTexts[Below(Count(kSubjectTexts))];
    EncodedWords(core, text.charset, text.text, text.length, subjectLine);
    if (Chance(20)) core += " (update)";
    stats.encodedSubject = true;
  } else {
    Sentence(core, 12, 110);
    // Removes the full stop that Sentence adds.
    core.pop_back();
    // Fold a long plain subject at its last blank before column 76, as writers do.
    for (size_t lineStart = subjectLine; core.size() - lineStart > 76;) {
      // Looks backwards from column 76, so the part that stays on the line is at most 76 bytes
      // long.
      size_t cut = core.rfind(' ', lineStart + 76);
      // A blank this near the start is the one after "Subject:" or the one opening a continuation
      // line. Cutting there would leave an empty line or repeat forever, so an overlong word stays
      // whole.
      if (cut == std::string::npos || cut <= lineStart + 9) break;
      // The remainder keeps its leading blank, which makes the new line a continuation of the
      // field.
      std::string rest = core.substr(cut);
      core.resize(cut);
      Eol(core);
      lineStart = core.size();
      core += rest;
    }
  }
  // Counts the folds made in either branch by their newlines; the line that ends the field is
  // added afterwards.
  for (size_t i = subjectLine; i < core.size(); ++i)
    if (core[i] == '\n') coreLines++;
  Eol(core);
  coreLines++;

  if (reply) {
    core += "In-Reply-To: <";
    AppendNumber(core, Next() >> 24);
    core += "@example.com>";
    Eol(core);
    core += "References: <";
    AppendNumber(core, Next() >> 24);
    core += "@example.com>";
    Eol(core);
    core += " <";
    AppendNumber(core, Next() >> 24);
    core += "@example.org>";
    Eol(core);
    coreLines += 3;
  }

  // The size test comes first, so smaller messages do not use up a draw here.
  const bool attachment = size > 24000 && Chance(70);
  std::string boundary;
  core += "MIME-Version: 1.0";
  Eol(core);
  if (attachment) {
    boundary = "----=_Part_";
    AppendNumber(boundary, Next() >> 40);
    boundary += "_";
    AppendNumber(boundary, Next() >> 44);
    core += "Content-Type: multipart/mixed;";
    Eol(core);
    core += "\tboundary=\"";
    core += boundary;
    core.push_back('"');
    Eol(core);
    coreLines += 3;
  } else {
    core += "Content-Type: text/plain; charset=\"utf-8\"";
    Eol(core);
    core += "Content-Transfer-Encoding: 8bit";
    Eol(core);
    coreLines += 3;
  }

  // Optional headers, each taken while the Received chain still gets its three lines.
  std::string extra;
  uint32_t extraLines = 0;
  // The first 1 is Return-Path and the 3 is one Received hop. With 9 core lines, 1 extra line and
  // a target of 20, a block of 5 fits (19), but a further block of 3 does not (22). The number
  // passed must match the lines the block writes and adds to extraLines.
  auto room = [&](uint32_t lines) { return 1 + coreLines + extraLines + lines + 3 <= targetLines; };
  if (Chance(60) && room(1)) {
    extra += kMailers[Below(Count(kMailers))];
    Eol(extra);
    extraLines++;
  }
  if (Chance(40) && room(5)) {
    extra += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=";
    Domain(extra, sender / 7);
    extra += "; s=s2048;";
    Eol(extra);
    extra += "\th=from:to:subject:date:message-id:mime-version;";
    Eol(extra);
    extra += "\tbh=";
    // 43 characters and the "=" are the base64 length of a 32-byte SHA-256 digest; the content is
    // random.
    for (int i = 0; i < 43; ++i) extra.push_back(kBase64Alphabet[Below(64)]);
    extra += "=;";
    Eol(extra);
    extra += "\tb=";
    for (int i = 0; i < 70; ++i) extra.push_back(kBase64Alphabet[Below(64)]);
    Eol(extra);
    extra += "\t ";
    for (int i = 0; i < 70; ++i) extra.push_back(kBase64Alphabet[Below(64)]);
    Eol(extra);
    extraLines += 5;
  }
  if (Chance(40) && room(3)) {
    extra += "Authentication-Results: mx1.example.net;";
    Eol(extra);
    extra += "\tdkim=pass header.d=";
    Domain(extra, sender / 7);
    Eol(extra);
    extra += "\tspf=pass smtp.mailfrom=";
    Domain(extra, sender / 7);
    Eol(extra);
    extraLines += 3;
  }
  if (Chance(25) && room(3)) {
    const char *list = kListNames[Below(Count(kListNames))];
    extra += "List-Id: <";
    extra += list;
    extra += ".lists.example.org>";
    Eol(extra);
    extra += "List-Unsubscribe: <mailto:";
    extra += list;
    extra += "-leave@lists.example.org>,";
    Eol(extra);
    extra += " <https://lists.example.org/unsubscribe/";
    extra += list;
    extra.push_back('>');
    Eol(extra);
    extraLines += 3;
  }
  if (Chance(30) && room(2)) {
    extra += "X-Spam-Status: No, score=-";
    AppendNumber(extra, Below(5));
    extra += ".";
    AppendNumber(extra, Below(10));
    extra += " required=5.0 tests=BAYES_00,DKIM_SIGNED,DKIM_VALID,";
    Eol(extra);
    extra += "\tRCVD_IN_DNSWL_NONE,SPF_HELO_NONE,SPF_PASS autolearn=ham version=3.4.6";
    Eol(extra);
    extraLines += 2;
  }

  // Return-Path, the Received chain, then the rest; single-line fillers make the count exact.
  out += "Return-Path: <";
  // A daemon's message carries the empty return path "<>", as bounces do.
  out += envelope == "MAILER-DAEMON" ? std::string() : envelope;
  out.push_back('>');
  Eol(out);
  stats.headerLines = 1;
  // A long fixed part (a reply with folded subject and recipients) can leave no room: one hop.
  const uint32_t fixedLines = 1 + coreLines + extraLines;
  // As many hops of three lines as fit. With a target of 30 and 14 fixed lines there are 5 hops,
  // and the filler loop adds the one line that remains.
  const uint32_t hops = fixedLines + 3 <= targetLines ? (targetLines - fixedLines) / 3 : 1;
  // The top hop gets the latest time, since each relay puts its line above the earlier ones.
  for (uint32_t hop = 0; hop < hops; ++hop)
    Received(out, clock_ + int64_t(hops - hop), hop, stats.headerLines);
  static const char *const kFillers[] = {"X-Priority: 3", "Precedence: bulk",
                                         "X-Original-To: inbox@example.net",
                                         "Delivered-To: inbox@example.net"};
  // Adds at most two lines after the division above, and none when the single fallback hop already
  // reached or passed the target.
  for (uint32_t i = 0; stats.headerLines + coreLines + extraLines < targetLines; ++i) {
    out += kFillers[i % Count(kFillers)];
    Eol(out);
    stats.headerLines++;
  }
  out += extra;
  out += core;
  stats.headerLines += coreLines + extraLines;
  Eol(out);  // the blank line that ends the header block

  const size_t bodyStart = out.size();
  const uint64_t used = bodyStart - messageStart;
  // The drawn size covers the whole message, so the envelope and headers are subtracted. At least
  // 200 bytes are left for the body, also when the header has used up a small size.
  const uint64_t bodyTarget = size > used + 200 ? size - used : 200;
  if (!attachment) {
    TextBody(out, bodyStart, bodyTarget, stats);
  } else {
    stats.attachment = true;
    out += "This is a multi-part message in MIME format.";
    Eol(out);
    Eol(out);
    out += "--";
    out += boundary;
    Eol(out);
    out += "Content-Type: text/plain; charset=\"utf-8\"";
    Eol(out);
    out += "Content-Transfer-Encoding: 8bit";
    Eol(out);
    Eol(out);
    // The text part gets 400 bytes plus a random share of up to a quarter of the body, capped at
    // 4000, so the attachment makes up most of it. TextBody measures from the start of this part,
    // not of the whole body.
    const uint64_t textTarget =
        400 + Below(uint32_t(bodyTarget / 4 < 4000 ? bodyTarget / 4 : 4000));
    TextBody(out, out.size(), textTarget, stats);
    Eol(out);
    const char *const *type = kAttachmentTypes[Below(Count(kAttachmentTypes))];
    out += "--";
    out += boundary;
    Eol(out);
    out += "Content-Type: ";
    out += type[0];
    out += "; name=\"attachment-";
    AppendNumber(out, messages_);
    out.push_back('.');
    out += type[1];
    out.push_back('"');
    Eol(out);
    out += "Content-Transfer-Encoding: base64";
    Eol(out);
    out += "Content-Disposition: attachment; filename=\"attachment-";
    AppendNumber(out, messages_);
    out.push_back('.');
    out += type[1];
    out.push_back('"');
    Eol(out);
    Eol(out);
    while (out.size() - bodyStart + 80 < bodyTarget) Base64Line(out, 57);
    // The loop above stops when another full line, 78 bytes with CR LF, might pass the target.
    // This last line of 1 to 57 bytes gives the attachment an irregular end, with padding unless
    // its length is a multiple of 3.
    Base64Line(out, 1 + Below(57));
    Eol(out);
    out += "--";
    out += boundary;
    // The trailing "--" marks the final boundary and closes the multipart body.
    out += "--";
    Eol(out);
  }
  Eol(out);  // the blank line writers put before the next separator line

  // Raised only at the end because the Message-ID and the attachment names above use the number of
  // the current message, starting from 0.
  messages_++;
  stats.bytes = out.size() - messageStart;
  return stats;
}

std::string GenerateMailbox(uint64_t bytes, const GenOptions &options, uint64_t *messages) {
  MailboxGenerator generator(options);
  std::string out;
  // The last message may run past the requested size, so spare room is reserved to keep the string
  // from being reallocated and copied near its end.
  out.reserve(bytes + 256 * 1024);
  while (out.size() < bytes) generator.AppendMessage(out);
  if (messages) *messages = generator.Messages();
  return out;
}

}  // namespace mboxbench
