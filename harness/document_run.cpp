/* The whole-document run of the fuzz targets and the reliability sweeps, and the token
 * comparisons of their traces. */
#include "harness/document_run.h"

#include <cstdio>
#include <cstring>

#include "harness/session.h"

namespace harness {
namespace {

// Runs one mailbox from allocation to close and collects in a RunOutcome what the callers compare.
// RunDocument scans to the end, a stall or an abort, takes the message count from the save data
// and the references from the recorder's lines, then extracts the messages the options select.
// NotePhase stores the memory counters as each phase begins, and the newest phase name becomes
// abortedIn when a scan or an extraction aborts. The token functions at the end compare finished
// traces.
void NotePhase(RunOutcome &out, const std::string &name) {
  out.phases.push_back({name, MemoryGetCounters()});
}

// The line "ref 16 0 1 2" gives 0x100000002. All four numbers must be present, but size and zero
// are not checked; on a mismatch the offset is left untouched.
bool ParseRef(const std::string &line, uint64_t *offset) {
  unsigned size = 0, zero = 0, high = 0, low = 0;
  if (std::sscanf(line.c_str(), "ref %u %u %u %u", &size, &zero, &high, &low) != 4) return false;
  *offset = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

MboxSaveData SaveData(const Session &session) {
  std::array<uint8_t, 16> area = session.GetData();
  MboxSaveData data;
  // Copied rather than cast, since a byte array does not promise the struct's alignment; the
  // struct must fit in the 16 bytes.
  std::memcpy(&data, area.data(), sizeof data);
  return data;
}

/* One extraction into a sink of its own. Returns false when the filter aborted. */
bool Extract(Session &session, const RunOptions &options, RunOutcome &out, uint32_t number,
             bool byReference, uint64_t offset, bool betweenScans = false) {
  out.extractions.emplace_back();
  // This reference, which the progress lambda also captures, holds only until the next
  // emplace_back on extractions, so nothing may add an extraction while this one runs.
  RunExtraction &x = out.extractions.back();
  x.betweenScans = betweenScans;
  x.number = number;
  x.byReference = byReference;
  x.offset = offset;
  NotePhase(out, ExtractionPhaseName(x));

  SinkIo sink(options.outputKnobs);
  ExtractCall call;
  call.output = sink.Io();
  call.byReference = byReference;
  call.number = number;
  call.offset = offset;
  call.statusBefore = 0;
  if (options.progress) {
    call.progress = [&x, &options](int64_t) -> int32_t {
      x.progressCalls++;
      // Calls count from 1 and a cancelAt of 0 never cancels. With cancelAt 3, calls 1 and 2 get
      // 0, the third gets cancelAnswer, and a fourth would get 0 again.
      if (options.cancelAt != 0 && x.progressCalls == options.cancelAt) return options.cancelAnswer;
      return 0;
    };
  }
  ExtractResult r = session.Extract(call);
  // An abort is stored as -1, because the 0 left in r.result would read as success.
  x.result = r.returned ? r.result : -1;
  x.status = r.status;
  x.aborted = !r.returned;
  // Keeps at most the first 64 percentages; progressCalls still holds the full count.
  x.percents.assign(r.percents.begin(),
                    r.percents.begin() + (r.percents.size() < 64 ? r.percents.size() : 64));
  x.bytes = sink.written;
  if (!r.returned) {
    out.aborted = true;
    out.abortedIn = out.phases.back().name;
  }
  return r.returned;
}

/* Reads until the end of the mailbox, a stall or an abort; after each "stop for now" tells,
 * and round-trips the save data and copies the newest message when the options ask. */
void ScanToTheEnd(Session &session, Recorder &rec, const RunOptions &options, RunOutcome &out) {
  for (bool going = true; going;) {
    NotePhase(out, "scan " + std::to_string(out.scans));
    uint64_t recordsBefore = rec.records;
    out.scans++;
    if (!session.Read()) {
      out.aborted = true;
      out.abortedIn = out.phases.back().name;
      return;
    }
    // Tested before the stall check, because the read that ends the mailbox may add no record.
    if (rec.MailboxEnded()) {
      out.mailboxEnded = true;
      return;
    }
    // A read that neither adds a record nor ends the mailbox could repeat forever, so it ends the
    // loop as a stall.
    if (rec.records == recordsBefore || out.scans > rec.records + options.spareReads) {
      out.stalled = true;
      return;
    }
    // Stopped for now: the host keeps the position and, maybe, the save data.
    session.Tell();
    if (options.saveRestore) session.SetData(session.GetData());
    if (options.extractBetweenReads) {
      uint32_t count = SaveData(session).MessageCount;
      // The count is tested first because count - 1 would wrap to 0xFFFFFFFF on 0. An abort here
      // leaves the loop with out.aborted already set by Extract.
      if (count > 0 && !Extract(session, options, out, count - 1, false, 0, true)) going = false;
    }
  }
}

/* Every message by number (and one number past the last), then by reference, until one
 * aborts. */
void ExtractEveryMessage(Session &session, const RunOptions &options, RunOutcome &out) {
  bool going = !out.aborted;
  if (going && options.extractByNumber) {
    // With 3 messages this asks for 0 to 3, and an empty mailbox still gets one request, for
    // number 0. An unset extractWhich selects every number.
    for (uint32_t n = 0; n <= out.messageCount && going; n++)
      if (!options.extractWhich || options.extractWhich(n))
        going = Extract(session, options, out, n, false, 0);
  }
  if (going && options.extractByReference) {
    for (size_t i = 0; i < out.refOffsets.size() && going; i++)
      if (!options.extractWhich || options.extractWhich(static_cast<uint32_t>(i)))
        going = Extract(session, options, out, static_cast<uint32_t>(i), true, out.refOffsets[i]);
  }
}

}  // namespace

std::string RunOutcome::Rendering() const {
  std::string s;
  for (const std::string &line : trace) s += line + "\n";
  s += "count " + std::to_string(messageCount) + " seq " + std::to_string(fieldSeq) + "\n";
  for (const RunExtraction &x : extractions) {
    // Extractions between scans depend on the options, so they are left out to let runs with and
    // without them render alike.
    if (x.betweenScans) continue;
    s += (x.byReference ? "extract ref " + std::to_string(x.offset)
                        : "extract #" + std::to_string(x.number)) +
         " -> " + std::to_string(x.result) + " status " + std::to_string(x.status) +
         (x.aborted ? " aborted" : "") + " progress " + std::to_string(x.progressCalls) +
         " bytes " + std::to_string(x.bytes.size()) + "\n" + x.bytes + "\n";
    for (int64_t p : x.percents) s += std::to_string(p) + " ";
    s += "\n";
  }
  return s;
}

std::string ExtractionPhaseName(const RunExtraction &x) {
  return std::string(x.betweenScans  ? "extract-between "
                     : x.byReference ? "extract-ref "
                                     : "extract ") +
         std::to_string(x.number);
}

RunOutcome RunDocument(const EntryTable &filter, IoObject &input, Recorder &rec,
                       const RunOptions &options) {
  RunOutcome out;
  rec.breakAnswer = options.breakAnswer;
  if (options.setReadBuffer) {
    OptionSetReadBufferKiB(options.readBufferKiB);
  } else {
    // Cleared explicitly so that a size set for an earlier run does not carry over into this one.
    OptionClearReadBuffer();
  }

  Session session(filter, input.Io(), rec);
  NotePhase(out, "allocproc");
  if (!session.Alloc()) {
    out.noInstance = true;
    return out;
  }
  if (!session.LocalUp()) {
    out.noReader = true;
    return out;
  }
  session.StreamOpen();

  NotePhase(out, "section");
  bool opened = session.StreamSection();
  out.sectionResult = session.sectionResult;
  if (rec.aborted) {
    out.aborted = true;
    out.abortedIn = "section";
  }
  if (opened) {
    ScanToTheEnd(session, rec, options, out);
    // Read even after a stalled or aborted scan, and before Close, which gives up the instance
    // that holds the data.
    MboxSaveData data = SaveData(session);
    out.messageCount = data.MessageCount;
    out.fieldSeq = data.FieldSeq;
    for (const std::string &line : rec.lines) {
      uint64_t offset;
      if (ParseRef(line, &offset)) out.refOffsets.push_back(offset);
    }
    ExtractEveryMessage(session, options, out);
  }

  NotePhase(out, "close");
  session.Close();
  // ReturnedIo is filled in by the close, so this comparison must follow it.
  out.ioBack = session.ReturnedIo() == input.Io();
  out.trace = rec.lines;
  return out;
}

std::vector<std::string> TraceTokens(const std::vector<std::string> &lines) {
  static const char kChars[] = "chars ";
  std::vector<std::string> tokens;
  for (const std::string &line : lines) {
    if (line.compare(0, sizeof kChars - 1, kChars) != 0) {
      tokens.push_back(line);
      continue;
    }
    size_t i = sizeof kChars - 1;
    while (i < line.size()) {
      size_t width = 1;
      if (line[i] == '\\' && i + 1 < line.size()) width = line[i + 1] == 'u' ? 6 : 4;
      tokens.push_back("c" + line.substr(i, width));
      i += width;
    }
  }
  return tokens;
}

bool IsShortenedForm(const std::vector<std::string> &faulted,
                     const std::vector<std::string> &full) {
  size_t i = 0, j = 0;
  while (i < full.size() && j < faulted.size()) {
    if (full[i] == faulted[j]) {
      i++;
      j++;
    } else if (full[i].compare(0, 4, "run ") == 0) {
      i++;
    } else {
      return false;
    }
  }
  // Leftover faulted tokens mean that it went beyond the full trace; an empty faulted trace
  // passes.
  return j == faulted.size();
}

}  // namespace harness
