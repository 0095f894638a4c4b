/* Generated and crafted mailboxes for the differential tests. */
#include "tests/support/mailbox_cases.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

/* splitmix64: small, fast and the same everywhere. */
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
  bool OneIn(unsigned n) { return Below(n) == 0; }
};

const char *const kWords[] = {"meeting", "report", "the",   "of",    "status", "Re:",
                              "draft",   "budget", "FWD:",  "notes", "from",   "and",
                              "about",   "today",  "quick", "From",  "=?",     "?="};

std::string Words(Random &r, size_t bytes) {
  std::string s;
  while (s.size() < bytes) {
    if (!s.empty()) s += ' ';
    s += kWords[r.Below(sizeof kWords / sizeof kWords[0])];
  }
  return s;
}

std::string Envelope(Random &r, bool dashFrom) {
  static const char *const kDates[] = {"Mon Jan  1 00:00:00 2024", "Tue Feb 13 09:41:07 2024",
                                       "Sat Dec 31 23:59:59 2022"};
  std::string date = kDates[r.Below(3)];
  if (dashFrom) return "From - " + date;
  return "From user" + std::to_string(r.Below(50)) + "@example.org " + date;
}

/* Lines joined with the chosen line end. */
std::string Join(const std::vector<std::string> &lines, LineEnd end) {
  const char *eol = end == LINE_END_LF ? "\n" : end == LINE_END_CRLF ? "\r\n" : "\r";
  std::string out;
  for (const std::string &l : lines) {
    out += l;
    out += eol;
  }
  return out;
}

std::string Repeat(const std::string &s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

/* A Subject line whose first 256 stored bytes end in "?=" while the whole line does not, then a
 * fold: a 256-byte buffer reads it as joined, a larger one as not, and the growth between the two
 * readings falls one byte short. */
std::string FoldAcrossFirstBuffer() {
  std::string first = "Subject: =?utf-8?q?";
  first += std::string(254 - first.size(), 'a') + "?=" + std::string(50, 'b');
  return first + "\n c";
}

}  // namespace

std::string GenerateMailbox(const GenerateOptions &o) {
  Random r{o.seed};
  std::vector<std::string> lines;
  for (unsigned m = 0; m < o.messages; m++) {
    lines.push_back(Envelope(r, o.dashFrom));
    std::vector<std::string> headers;
    size_t subject = o.longHeaders && r.OneIn(6) ? 200 + r.Below(900) : 10 + r.Below(60);
    if (r.OneIn(5)) {
      headers.push_back("Subject: =?utf-8?q?" + Words(r, subject / 2) + "?=");
      headers.push_back(" =?iso-8859-1?q?caf=E9?= " + Words(r, 10));
    } else if (!r.OneIn(12)) {
      headers.push_back("Subject: " + Words(r, subject));
    }
    size_t from = o.longHeaders && r.OneIn(8) ? 250 + r.Below(500) : 20;
    headers.push_back("From: " + Words(r, from) + " <a@b.example>");
    size_t date = o.longHeaders && r.OneIn(10) ? 260 + r.Below(300) : 30;
    headers.push_back("Date: " + Words(r, date));
    headers.push_back("Message-ID: <" + std::to_string(r.Next()) + "@example.org>");
    std::vector<std::string> body;
    size_t size = 0, target = o.bodyBytes / 2 + r.Below(static_cast<unsigned>(o.bodyBytes) + 1);
    while (size < target) {
      std::string line;
      switch (r.Below(9)) {
        case 0:
          line = "";
          break;
        case 1:
          line = o.quoteFrom ? ">From the archive, " + Words(r, 20) : "From the archive";
          break;
        case 2:
          line = ">>From " + Words(r, 10);
          break;
        default:
          line = Words(r, 10 + r.Below(60));
      }
      // A blank line and then a "From " line that is no separator: a cut may fall there.
      if (!o.quoteFrom && r.OneIn(7)) {
        body.push_back("");
        body.push_back("From here on " + Words(r, 20));
      }
      size += line.size() + 1;
      body.push_back(line);
    }
    if (o.contentLength && r.OneIn(4)) {
      size_t bytes = Join(body, o.lineEnd).size();
      // Right, a little short, a little long, or far too long.
      static const int kSkew[] = {0, 0, -3, 5, 400};
      headers.push_back("Content-Length: " + std::to_string(bytes + kSkew[r.Below(5)]));
    }
    for (size_t i = headers.size() - 1; i > 1; i--) {
      std::swap(headers[i - 1], headers[r.Below(static_cast<unsigned>(i))]);
    }
    lines.insert(lines.end(), headers.begin(), headers.end());
    lines.push_back("");
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back("");
  }
  return Join(lines, o.lineEnd);
}

std::vector<MailboxCase> CraftedCases() {
  std::vector<MailboxCase> cases;
  const std::string sep = "From a@b.example Mon Jan  1 00:00:00 2024\n";
  const std::string sep2 = "From c@d.example Tue Feb  2 10:00:00 2021\n";
  auto message = [&](const std::string &subject, const std::string &body) {
    return sep + "Subject: " + subject + "\nFrom: x@y\n\n" + body + "\n\n";
  };

  // Content-Length bodies that hold an empty line and then valid separator lines: a cut there
  // starts a chunk on a line the sequential scan never looks at.
  {
    std::string fake;
    for (int i = 0; i < 6; i++) fake += "\n" + sep2 + "Subject: hidden " + std::to_string(i) + "\n";
    std::string m = sep + "Subject: holds\nContent-Length: " + std::to_string(fake.size()) +
                    "\n\n" + fake + "\n";
    cases.push_back({"content-length over separator lines",
                     message("before", "x") + m + message("after", "y") + m});
  }
  // One Content-Length over many would-be messages, longer than many chunks.
  {
    std::string fake;
    for (int i = 0; i < 300; i++)
      fake += sep2 + "Subject: inner " + std::to_string(i) + "\n\nb\n\n";
    cases.push_back({"content-length over many chunks",
                     message("first", "a") + sep + "Subject: big\nContent-Length: " +
                         std::to_string(fake.size()) + "\n\n" + fake + message("last", "z")});
  }
  // A Content-Length that ends in the middle of the next message: here inside its separator
  // line, where a second "From " begins a message that starts mid-line.
  {
    std::string next =
        "From a@b.example Mon Jan  1 00:00:00 2024 From c@d.example Tue Feb  2 "
        "10:00:00 2021\nSubject: mid\n\nbody\n\n";
    std::string body = "abc\n\n";
    size_t into = body.size() + next.find(" From c@") + 1;
    cases.push_back({"content-length into the next separator line",
                     message("zero", "q") + sep + "Subject: skip\nContent-Length: " +
                         std::to_string(into) + "\n\n" + body + next + message("end", "e")});
    cases.push_back({"content-length into the next message's headers",
                     message("zero", "q") + sep +
                         "Subject: skip\nContent-Length: " + std::to_string(body.size() + 50) +
                         "\n\n" + body + next + next + message("end", "e")});
  }
  // A "From " line inside a header block ends the message there, untested.
  cases.push_back({"from line inside headers",
                   message("one", "b") + sep + "Subject: two\nFrom nobody at all\nDate: x\n\n" +
                       "body\n\nFrom not-a-separator\n\n" + message("three", "c")});
  // Every line begins "From ", with and without empty lines between.
  cases.push_back({"every line a separator", Repeat(sep, 40)});
  cases.push_back({"every other line empty", Repeat(sep + "\n", 40)});
  cases.push_back({"from lines that are no separators", Repeat("From nobody\n\n", 40)});
  // No separator anywhere, and no data at all.
  cases.push_back({"no separator", Repeat("just some text\n\nmore text\n", 50)});
  cases.push_back({"empty", ""});
  // One message of many chunks, with separator-like lines that are not separators.
  {
    std::string body;
    for (int i = 0; i < 400; i++)
      body += "line " + std::to_string(i) + "\n\n>From quoted\n\nFrom someone else\n";
    cases.push_back({"one huge message", sep + "Subject: huge\n\n" + body});
  }
  // Buffer history. A 2000-byte Subject early on grows the subject buffer; a later fold whose
  // first 256 stored bytes end in "?=" then reads fine, where a fresh instance gives up.
  const std::string longSubject = std::string(1991, 's');
  {
    std::string mb = message(longSubject, "x");
    for (int i = 0; i < 8; i++) mb += message("filler " + std::to_string(i), "y");
    for (int i = 0; i < 3; i++) mb += sep + FoldAcrossFirstBuffer() + "\n\nbody\n\n";
    mb += message("after the folds", "z");
    cases.push_back({"fold that only a grown buffer reads", mb});
  }
  // The same fold without the early Subject: the sequential scan gives up there too.
  {
    std::string mb;
    for (int i = 0; i < 8; i++) mb += message("filler " + std::to_string(i), "y");
    mb += sep + FoldAcrossFirstBuffer() + "\n\nbody\n\n" + message("never seen", "z");
    cases.push_back({"fold the sequential scan gives up on", mb});
  }
  // A header line cut off by the end of the data is captured as far as the buffer reaches.
  for (const char *name : {"Subject: ", "From: ", "Date: "}) {
    std::string mb = message(longSubject, "x") + sep + "From: " + std::string(1500, 'f') +
                     "\nDate: " + std::string(1500, 'd') + "\n\n";
    for (int i = 0; i < 8; i++) mb += message("filler " + std::to_string(i), "y");
    mb += sep + name + std::string(1000, 'e');
    cases.push_back({std::string("data ends inside a long ") + name + "line", mb});
  }
  // Buffers that grow along the way: long envelope senders (grown in steps of 256) and long
  // separator lines, each longer than the one before and then shorter again.
  {
    std::string mb;
    for (int i = 1; i < 12; i++) {
      size_t n = static_cast<size_t>((i % 6) * 170);
      mb += "From " + std::string(n, 'u') + "@x Mon Jan  1 00:00:00 2024" + std::string(n, ' ') +
            "\nSubject: " + std::string(n + 100, 'k') + "\n\nbody\n\n";
    }
    cases.push_back({"growing envelopes and subjects", mb});
  }
  // Bytes a careless scan trips on: NULs where lines begin, lone CRs, a missing last line end.
  cases.push_back(
      {"odd bytes", message("nul", std::string("a\n\n\0From x@y Mon Jan  1 00:00:00 2024\n", 38)) +
                        message("cr", "a\r\rFrom x@y Mon Jan  1 00:00:00 2024\rb") + sep +
                        "Subject: no end"});
  return cases;
}

std::vector<MailboxCase> DifferentialCases() {
  std::vector<MailboxCase> cases;
  const char *const kEnds[] = {"lf", "crlf", "cr"};
  for (int end = 0; end < 3; end++) {
    for (int style = 0; style < 4; style++) {
      GenerateOptions o;
      o.seed = static_cast<uint64_t>(end * 10 + style + 1);
      o.lineEnd = static_cast<LineEnd>(end);
      o.dashFrom = style == 1;
      o.quoteFrom = style != 2;
      o.contentLength = style != 3;
      cases.push_back({std::string("generated ") + kEnds[end] + " style " + std::to_string(style),
                       GenerateMailbox(o)});
    }
  }
  for (MailboxCase &c : CraftedCases()) cases.push_back(std::move(c));
  return cases;
}

std::vector<MailboxCase> CorpusCases() {
  std::vector<MailboxCase> cases;
  std::string dir = std::string(MBOX_SOURCE_DIR) + "/../shared/corpus";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return cases;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name[0] != '.' && name != "README.md") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    cases.push_back({"corpus " + name, bytes.str()});
  }
  return cases;
}
