/* Helpers shared by the scan and extraction tests: the loaded filter, a compact rendering of a
 * scan's call sequence (one line per record), the message index as text, and one whole document
 * run (open, section, scan, extract every message, close) under a given HostIO configuration. */
#ifndef MBOX_TESTS_SCAN_SCAN_SUPPORT_H
#define MBOX_TESTS_SCAN_SCAN_SUPPORT_H

#include <gtest/gtest.h>

#include <strings.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filter/mbox_filter.h"
#include "harness/io.h"
#include "harness/loader.h"
#include "harness/recorder.h"
#include "harness/session.h"

namespace scantest {

/* The filter as the host loads it; fails the test when it cannot be loaded. */
inline const harness::Filter *Lib() {
  std::string error;
  const harness::Filter *filter = harness::SharedFilter(&error);
  EXPECT_NE(filter, nullptr) << error;
  return filter;
}

/* The section start's declarations, exactly. */
inline const char *SectionTrace() {
  return "kind 10 0 0\n"
         "name MBOX Section\n"
         "begindefs\n"
         "define 35 0x14E20 5\n"
         "format 0 0xC000000 0x1000B\n"
         "option 79 2 0 0\n"
         "define 35 0x1367C 5\n"
         "format 0 0x0 0x1000B\n"
         "option 79 2 0 0\n"
         "define 35 0x1367D 5\n"
         "format 0 0x0 0x1000B\n"
         "option 79 2 0 0\n"
         "define 0 0x0 5\n"
         "format 0 0x0 0x10013\n"
         "option 79 2 0 0\n"
         "enddefs\n"
         "charset 0x14B00000\n";
}

/* Renders a recorder trace compactly: the section declarations become "section", each record
 * "rec S=subject F=sender D=date @offset -> answer", the end-of-mailbox break "end". A record is
 * only condensed when its whole frame is exactly as the host expects (three fields with running
 * numbers and the right labels, each opened, marked, closed and followed by mark 13; the
 * reference; mark 13; the break); anything else stays as its raw lines, so a test that compares
 * the rendering still compares the whole call sequence. Inside a field, "chars" text is taken
 * as is and any other line appears in braces. */
inline std::string Condense(const std::vector<std::string> &lines) {
  std::string out;
  size_t i = 0;
  std::vector<std::string> section;
  {
    std::string text = SectionTrace();
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
      section.push_back(text.substr(from, nl - from));
  }
  if (lines.size() >= section.size() && std::equal(section.begin(), section.end(), lines.begin())) {
    out += "section\n";
    i = section.size();
  }
  static const char *const labels[3] = {"0x1366D", "0x1367C", "0x13683"};
  // Field numbers run on by one per field across records and calls.
  bool seqKnown = false;
  unsigned long nextSeq = 0;
  static const char *const keys[3] = {"S=", "F=", "D="};
  while (i < lines.size()) {
    if (lines[i] == "break 2 0 -> 0") {
      out += "end\n";
      i++;
      continue;
    }
    // Try a record frame at i.
    size_t j = i;
    std::string rendered = "rec";
    bool ok = true;
    for (int f = 0; f < 3 && ok; f++) {
      unsigned long seq = 0;
      char label[16] = {};
      if (j >= lines.size() ||
          sscanf(lines[j].c_str(), "open 0x290004 %lu %15s", &seq, label) != 2 ||
          std::string(label) != labels[f] || (seqKnown && seq != nextSeq) ||
          j + 1 >= lines.size() || lines[j + 1] != "markstart") {
        ok = false;
        break;
      }
      j += 2;
      std::string text;
      std::string close = "close 0x290004 " + std::to_string(seq);
      while (j < lines.size() && lines[j] != close && lines[j].compare(0, 5, "open ") != 0) {
        if (lines[j].compare(0, 6, "chars ") == 0)
          text += lines[j].substr(6);
        else
          text += "{" + lines[j] + "}";
        j++;
      }
      if (j + 1 >= lines.size() || lines[j] != close || lines[j + 1] != "mark 13") {
        ok = false;
        break;
      }
      j += 2;
      seqKnown = true;
      nextSeq = seq + 1;
      rendered += std::string(" ") + keys[f] + text;
    }
    unsigned long hi = 0, lo = 0;
    long answer = 0;
    if (ok && j + 2 < lines.size() && sscanf(lines[j].c_str(), "ref 16 0 %lu %lu", &hi, &lo) == 2 &&
        lines[j + 1] == "mark 13" &&
        sscanf(lines[j + 2].c_str(), "break 5 0 -> %ld", &answer) == 1) {
      rendered +=
          " @" + std::to_string((uint64_t(hi) << 32) | lo) + " -> " + std::to_string(answer);
      out += rendered + "\n";
      i = j + 3;
      continue;
    }
    out += lines[i] + "\n";
    i++;
  }
  return out;
}

/* The first MessageCount index entries as "start-end" words; "?" marks entries past the
 * capacity, which must never be read. */
inline std::string IndexText(const MboxProc *proc) {
  std::string out;
  for (uint32_t n = 0; n < proc->MessageCount; n++) {
    if (!out.empty()) out += ' ';
    if (n >= proc->IndexCapacity || proc->Index == nullptr) {
      out += '?';
      continue;
    }
    out += std::to_string(proc->Index[n].Start) + "-" + std::to_string(proc->Index[n].End);
  }
  return out;
}

/* Reader configurations whose results must agree: refills cut at every byte, around a 256-byte
 * boundary, the default buffer, on the 64-bit and the 32-bit-only positioning path. */
struct Sweep {
  const char *name;
  uint32_t maxRead;
  bool only32;
};
inline std::vector<Sweep> Sweeps() {
  return {{"whole", 0, false},         {"read1", 1, false},     {"read2", 2, false},
          {"read3", 3, false},         {"read255", 255, false}, {"read256", 256, false},
          {"read257", 257, false},     {"32bit", 0, true},      {"32bit read1", 1, true},
          {"32bit read257", 257, true}};
}

inline std::string SweepName(const Sweep &s) { return s.name; }

/* What one document run gives. */
struct DocRun {
  bool opened = false;
  bool scanned = false;
  std::string trace;    /* condensed */
  std::string rawTrace; /* as recorded */
  std::string index;    /* IndexText after the scan */
  uint16_t dashMode = 0;
  uint64_t fileSize = 0;
  std::vector<std::string> messages; /* each indexed message extracted by number */
};

/* Opens a document over bytes, scans it to the end of the mailbox (telling and reading again
 * after each "stop for now" answer), extracts every indexed message by number, and closes. */
inline DocRun RunMailbox(const std::string &bytes,
                         const harness::IoKnobs &knobs = harness::IoKnobs(),
                         const std::vector<int32_t> &answers = {}, bool extract = true) {
  DocRun run;
  const harness::Filter *filter = Lib();
  if (filter == nullptr) return run;
  harness::MemoryIo input(bytes, knobs);
  harness::Recorder rec;
  rec.breakAnswers = answers;
  {
    harness::Session doc(*filter, input.Io(), rec);
    run.opened = doc.Open();
    if (run.opened) {
      run.scanned = doc.ScanAll(1000);
      run.index = IndexText(doc.Proc());
      run.dashMode = doc.Proc()->DashFromMode;
      run.fileSize = doc.Proc()->FileSize;
      if (extract) {
        for (uint32_t n = 0; n < doc.Proc()->MessageCount; n++) {
          harness::SinkIo sink;
          harness::ExtractResult r = doc.ExtractNumber(n, sink.Io());
          EXPECT_TRUE(r.returned);
          EXPECT_EQ(r.result, 0);
          run.messages.push_back(sink.written);
        }
      }
    }
    doc.Close();
  }
  run.rawTrace = rec.Trace();
  run.trace = Condense(rec.lines);
  EXPECT_EQ(rec.badUserWords, 0u);
  return run;
}

inline harness::IoKnobs KnobsFor(const Sweep &s) {
  harness::IoKnobs knobs;
  knobs.maxRead = s.maxRead;
  knobs.only32 = s.only32;
  return knobs;
}

/* Replaces every LF with CR LF or with a lone CR. */
inline std::string WithLineEnds(const std::string &text, const char *eol) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += eol;
    else
      out += c;
  }
  return out;
}

/* Takes one '>' off lines whose '>' run is followed by "From " in any case, as extraction does
 * for ordinary text. */
inline std::string Unquote(const std::string &bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = i;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') end++;
    if (end < bytes.size())
      end += (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1;
    std::string line = bytes.substr(i, end - i);
    size_t q = 0;
    while (q < line.size() && line[q] == '>') q++;
    if (q > 0 && line.size() >= q + 5 && strncasecmp(line.c_str() + q, "from ", 5) == 0)
      line.erase(0, 1);
    out += line;
    i = end;
  }
  return out;
}

}  // namespace scantest

#endif
