/* The reading commands. Each opens its mailbox, lets the filter scan it, reads of each message
 * only what the selection and the command need (nothing, the header block, or the whole copy),
 * and hands the messages selected to the command.
 *
 * Sections: reading the selected messages; output files; list and count; extract and export;
 * split; show; attachments; operands. */
#include "tool/reading.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "tool/html_text.h"
#include "tool/input.h"
#include "tool/mail_headers.h"
#include "tool/maildir.h"
#include "tool/mbox_writer.h"
#include "tool/mime.h"
#include "tool/output_file.h"
#include "tool/reading_source.h"
#include "tool/safe_name.h"
#include "tool/scratch_file.h"
#include "tool/terminal_text.h"

namespace tool {

namespace {

// ---------------------------------------------------------------- reading the selected messages

/* Messages up to this size are copied into memory; larger ones into a scratch file. */
const uint64_t kInMemoryMessageBytes = 8u << 20;

/* show prints at most this much of a text part. */
const size_t kShownTextBytes = 32u << 20;

const size_t kChunkBytes = 64 * 1024;

/* What a command needs of each message it is given. */
struct ReadPlan {
  bool headers = false;    /* the header block, decoded */
  bool whole = false;      /* the whole copy, parsed as MIME */
  bool recordText = false; /* the filter's record text (its envelope date among it) */
};

/* One message the selection admitted, with what was read of it. */
struct ReadMessage {
  const MessageEntry *entry = nullptr;
  const MailHeaders *headers = nullptr; /* null when not read */
  const MessageTime *date = nullptr;    /* null when it has none that parses */
  MimeMessage *mime = nullptr;          /* null when not parsed, or not MIME */
  const std::string *bytes = nullptr;   /* the copy in memory, or null */
  int copyFd = -1;                      /* the copy in a scratch file, or -1 */
};

/* The messages of one mailbox that a selection admits, read as a plan says. */
class SelectedMessages {
 public:
  SelectedMessages(const Library &lib, const Options &opt, const Selection &selection,
                   const std::string &name, ReadPlan plan)
      : lib_(lib), opt_(opt), selection_(selection), in_(name), plan_(plan) {
    plan_.headers = plan_.headers || selection.NeedsHeaders();
    plan_.whole = plan_.whole || selection.NeedsBody();
    plan_.recordText = plan_.recordText || selection.NeedsDate();
  }

  InputFile &In() { return in_; }
  ReadingSource &Source() { return *source_; }

  /* Opens the mailbox (Run does it when this was not called). false with "FILE: reason". */
  bool Open(std::string *error) {
    opened_ = in_.Open(error);
    return opened_;
  }

  /* Calls visit for each selected message in order; visit returns false to stop. false with
   * "FILE: reason" in *error. */
  bool Run(const std::function<bool(ReadMessage &)> &visit, std::string *error) {
    if (!opened_ && !Open(error)) return false;
    SourceOptions so;
    so.text = plan_.recordText;
    so.guess8Bit = opt_.guess8Bit;
    so.stop = &gInterrupted;
    source_.reset(new ReadingSource(lib_, in_.Fd(), in_.Size(), so));
    std::string reason;
    if (!source_->Open(&reason)) {
      *error = in_.Shown() + ": " + reason;
      return false;
    }
    uint64_t last = selection_.LastNumber();
    bool failed = false;
    bool scanned = source_->Each(
        [&](MessageEntry &entry) {
          if (entry.record.number > last) return false;
          if (!selection_.NumberSelected(entry.record.number)) return true;
          if (!Visit(entry, visit, &failed, &reason)) return false;
          return true;
        },
        &reason);
    if (!scanned || failed) {
      *error = in_.Shown() + ": " + reason;
      return false;
    }
    return true;
  }

 private:
  bool Visit(MessageEntry &entry, const std::function<bool(ReadMessage &)> &visit, bool *failed,
             std::string *reason) {
    ReadMessage m;
    m.entry = &entry;
    MailHeaders headers;
    MessageTime date;
    std::string copy;
    std::string number = "message " + std::to_string(entry.record.number);
    if (plan_.headers) {
      std::string block;
      if (!source_->HeaderBlock(entry, &block, reason)) {
        *reason = number + ": " + *reason;
        *failed = true;
        return false;
      }
      headers.Parse(block);
      m.headers = &headers;
      if (MessageDate(headers, entry.record.date, &date)) m.date = &date;
      if (!selection_.HeadersMatch(headers, m.date)) return true;
    }
    std::unique_ptr<MimeMessage> mime;
    int copyFd = -1;
    if (plan_.whole) {
      bool copied;
      if (entry.record.end - entry.record.offset <= kInMemoryMessageBytes) {
        copied = source_->CopyToString(entry, &copy, reason);
        m.bytes = &copy;
      } else {
        copyFd = OpenScratchFile(reason);
        copied = copyFd >= 0 && source_->CopyToFd(entry, copyFd, reason);
        m.copyFd = copyFd;
      }
      if (!copied) {
        if (copyFd >= 0) close(copyFd);
        *reason = number + ": " + *reason;
        *failed = true;
        return false;
      }
      mime.reset(new MimeMessage);
      bool parsed = m.bytes ? mime->ParseBytes(copy) : mime->ParseFd(copyFd);
      if (parsed) m.mime = mime.get();
      // A message that is no MIME has no text parts to match: only its raw text is there.
      if (selection_.NeedsBody() && (m.mime == nullptr || !selection_.BodyMatches(*m.mime))) {
        mime.reset();
        if (copyFd >= 0) close(copyFd);
        return true;
      }
    }
    bool goOn = visit(m);
    mime.reset();
    if (copyFd >= 0) close(copyFd);
    return goOn;
  }

  const Library &lib_;
  const Options &opt_;
  const Selection &selection_;
  InputFile in_;
  ReadPlan plan_;
  bool opened_ = false;
  std::unique_ptr<ReadingSource> source_;
};

bool WriteOut(const std::string &bytes) {
  if (WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) return true;
  if (!gInterrupted) Report(ErrnoText("standard output", errno));
  return false;
}

int Interrupted() {
  Report("interrupted");
  return EXIT_INTERRUPTED;
}

/* After a walk over the selected messages: the exit status when it was interrupted, failed
 * (error) or one message failed (failure, already with where), reported; -1 when it went on to
 * its end. */
int WalkFailure(bool ok, const std::string &error, const std::string &failure) {
  if (gInterrupted) return Interrupted();
  if (!ok) {
    Report(error);
    return EXIT_RUNTIME;
  }
  if (!failure.empty()) {
    Report(failure);
    return EXIT_RUNTIME;
  }
  return -1;
}

// ---------------------------------------------------------------- output files

/* Where a command's bytes go: standard output for "" and "-", else a file as tool/output_file
 * writes one (a regular file replaced only once complete, the mailbox itself refused). */
class Output {
 public:
  /* replace false refuses to overwrite an existing regular file (split without --force). */
  bool Open(const std::string &path, const InputFile &input, std::string *error,
            bool replace = true) {
    if (path.empty() || path == "-") {
      fd_ = STDOUT_FILENO;
      shown_ = "standard output";
      return true;
    }
    shown_ = path;
    if (!file_.Open(path, IdentityOf(input.Fd()), replace, error)) return false;
    fd_ = file_.Fd();
    return true;
  }

  int Fd() const { return fd_; }

  bool Write(const std::string &bytes) {
    if (WriteAll(fd_, bytes.data(), bytes.size())) return true;
    if (!gInterrupted) Report(ErrnoText(shown_, errno));
    return false;
  }

  /* Puts a file in place; false when that failed (reported). */
  bool Commit() {
    if (fd_ == STDOUT_FILENO) return true;
    std::string error;
    if (file_.Commit(&error)) return true;
    Report(error);
    return false;
  }

  void Discard() {
    if (fd_ != STDOUT_FILENO) file_.Discard();
  }

 private:
  OutputFile file_;
  std::string shown_;
  int fd_ = -1;
};

int Digits(uint64_t v) {
  int d = 1;
  while (v >= 10) v /= 10, ++d;
  return d;
}

}  // namespace

// ---------------------------------------------------------------- list and count

bool ListNeedsReading(const Options &opt) {
  const ReadingOptions &ro = opt.reading;
  return ro.selection.Any() || !ro.fields.empty() || opt.format == FORMAT_TSV;
}

void ListFileSelected(const Library &lib, const Options &opt, const std::string &name, size_t index,
                      bool several, bool countOnly, FileSink &sink, uint64_t *selected) {
  const ReadingOptions &ro = opt.reading;
  ReadPlan plan;
  bool withFields = !countOnly && !ro.fields.empty();
  plan.headers = withFields && FieldsNeedHeaders(ro.fields);
  plan.whole = withFields && FieldsNeedMessage(ro.fields);
  plan.recordText = !countOnly && (ro.fields.empty() || FieldsNeedRecordText(ro.fields));
  SelectedMessages messages(lib, opt, ro.selection, name, plan);

  TableLayout layout;
  layout.offsetWidth = std::max(6, Digits(StatSize(name)));
  layout.numberWidth = std::max(3, Digits(StatSize(name) / 100));
  // As list lays out its table: fitted and short unless --wide; --fields picks its own columns.
  layout.terminalColumns = opt.wide ? 0 : TableColumns(STDOUT_FILENO);
  layout.shortFields = !opt.wide && ro.fields.empty();
  std::string out;
  if (!countOnly && opt.format == FORMAT_TABLE) {
    if (several) {
      if (index > 0) out.push_back('\n');
      AppendTableFileHeading(name, out);
    }
    if (withFields) {
      AppendFieldsHeader(FORMAT_TABLE, ro.fields, layout, out);
    } else {
      AppendHeader(FORMAT_TABLE, layout, out);
    }
  }
  *selected = 0;
  std::string error;
  bool ok = messages.Run(
      [&](ReadMessage &m) {
        ++*selected;
        if (countOnly) return true;
        if (sink.stopped && sink.stopped()) return false;
        if (withFields) {
          FieldValues values;
          CollectFields(name, *m.entry, m.headers, m.date, m.mime ? m.mime->AttachmentCount() : -1,
                        &values);
          // A message GMime cannot read still has its place: it counts no attachments.
          if (plan.whole && m.mime == nullptr) {
            values.present[FIELD_ATTACHMENTS] = true;
            values.text[FIELD_ATTACHMENTS] = "0";
          }
          AppendFieldsRow(opt.format, ro.fields, layout, values, out);
        } else {
          AppendRecord(opt.format, layout, name, m.entry->record, out);
        }
        if (out.size() >= kChunkBytes) {
          sink.push(std::move(out));
          out.clear();
        }
        return true;
      },
      &error);
  sink.push(std::move(out));
  if (!ok) sink.fail(error);
}

// ---------------------------------------------------------------- extract and export

namespace {

/* Reads up to length bytes at offset of fd into *bytes. */
void ReadAt(int fd, uint64_t offset, size_t length, std::string *bytes) {
  bytes->resize(length);
  ssize_t n = pread(fd, &(*bytes)[0], length, static_cast<off_t>(offset));
  bytes->resize(n > 0 ? static_cast<size_t>(n) : 0);
}

/* A message too large for memory, from its copy in copyFd, into out through buffer: its header
 * block quoted and fixed first (which needs the quoted body's length: one pass counts it),
 * then its body quoted in pieces. false when out failed (already reported). */
bool StreamMessage(int copyFd, const std::string &separator, MboxComposer &composer, Output &out,
                   std::string &buffer) {
  std::string head;
  ReadAt(copyFd, 0, ReadingSource::kHeaderBlockLimit, &head);
  size_t headerLength = HeaderBlockLength(head);
  if (headerLength == std::string::npos) headerLength = 0;
  std::string header = QuoteMessage(head.substr(0, headerLength));
  char chunk[1 << 16];
  uint64_t bodyLength = 0;
  for (int pass = 0; pass < 2; ++pass) {
    MboxQuoter counter;
    std::string quoted;
    if (pass == 1) {
      composer.Begin(separator, buffer);
      composer.Header(FixContentLength(header, bodyLength), buffer);
    }
    for (off_t at = static_cast<off_t>(headerLength);;) {
      ssize_t n = pread(copyFd, chunk, sizeof chunk, at);
      if (n <= 0) break;
      at += n;
      if (pass == 0) {
        counter.Feed(chunk, static_cast<size_t>(n), quoted);
        bodyLength += quoted.size();
        quoted.clear();
        continue;
      }
      composer.Feed(chunk, static_cast<size_t>(n), buffer);
      if (buffer.size() >= kChunkBytes) {
        if (!out.Write(buffer)) return false;
        buffer.clear();
      }
    }
    if (pass == 0) {
      counter.Finish(quoted);
      bodyLength += quoted.size();
    }
  }
  composer.End(buffer);
  return true;
}

/* Streams the selected messages of the mailbox into out as a new mailbox. */
bool WriteMailbox(SelectedMessages &messages, Output &out, uint64_t *written, std::string *error) {
  MboxComposer composer;
  std::string buffer, failure;
  bool outputFailed = false;
  bool ok = messages.Run(
      [&](ReadMessage &m) {
        std::string separator, bytes, reason;
        ReadingSource &source = messages.Source();
        bool copied = source.SeparatorLine(*m.entry, &separator, &reason);
        int copyFd = -1;
        bool inMemory = m.entry->record.end - m.entry->record.offset <= kInMemoryMessageBytes;
        if (copied && inMemory) {
          copied = source.CopyToString(*m.entry, &bytes, &reason);
        } else if (copied) {
          copyFd = OpenScratchFile(&reason);
          copied = copyFd >= 0 && source.CopyToFd(*m.entry, copyFd, &reason);
        }
        if (!copied) {
          if (copyFd >= 0) close(copyFd);
          failure = messages.In().Shown() + ": message " + std::to_string(m.entry->record.number) +
                    ": " + reason;
          return false;
        }
        if (copyFd < 0) {
          composer.AddMessage(separator, bytes, buffer);
        } else if (!StreamMessage(copyFd, separator, composer, out, buffer)) {
          close(copyFd);
          outputFailed = true;
          return false;
        } else {
          close(copyFd);
        }
        if (buffer.size() >= kChunkBytes || gInterrupted) {
          if (!out.Write(buffer)) {
            outputFailed = true;
            return false;
          }
          buffer.clear();
        }
        return true;
      },
      error);
  if (ok && failure.empty() && !outputFailed && !out.Write(buffer)) outputFailed = true;
  *written = composer.Messages();
  if (!failure.empty()) *error = failure;
  if (outputFailed) error->clear();
  return ok && failure.empty() && !outputFailed;
}

/* The mailbox of the selected messages at path (standard output for "" or "-"). With
 * mustSelect, selecting nothing is an error, as asking extract for messages that are not there
 * is. */
int ExportMailbox(const Library &lib, const Options &opt, const std::string &path,
                  bool mustSelect) {
  const ReadingOptions &ro = opt.reading;
  SelectedMessages messages(lib, opt, ro.selection, opt.operands[0], ReadPlan());
  Output out;
  std::string error;
  // The output is opened once the mailbox is: it must not be the mailbox itself.
  if (!messages.Open(&error) || !out.Open(path, messages.In(), &error)) {
    Report(error);
    return gInterrupted ? EXIT_INTERRUPTED : EXIT_RUNTIME;
  }
  uint64_t written = 0;
  bool ok = WriteMailbox(messages, out, &written, &error);
  if (gInterrupted) {
    out.Discard();
    return Interrupted();
  }
  if (!ok) {
    out.Discard();
    if (!error.empty()) Report(error);
    return EXIT_RUNTIME;
  }
  if (mustSelect && written == 0) {
    out.Discard();
    Report(messages.In().Shown() + ": no message selected (it holds " +
           std::to_string(messages.Source().Count()) + ")");
    return EXIT_RUNTIME;
  }
  return out.Commit() ? EXIT_OK : EXIT_RUNTIME;
}

}  // namespace

int RunExtractMessages(const Library &lib, const Options &opt) {
  return ExportMailbox(lib, opt, opt.output, opt.reading.selection.HasNumbers());
}

int RunExport(const Library &lib, const Options &opt) {
  const ReadingOptions &ro = opt.reading;
  if (!ro.mbox.empty()) return ExportMailbox(lib, opt, ro.mbox, false);
  MaildirWriter maildir;
  std::string error;
  if (!maildir.Open(ro.maildir, &error)) {
    Report(error);
    return EXIT_RUNTIME;
  }
  SelectedMessages messages(lib, opt, ro.selection, opt.operands[0], ReadPlan());
  std::string failure;
  bool ok = messages.Run(
      [&](ReadMessage &m) {
        int fd = maildir.Begin(&failure);
        if (fd < 0) return false;
        std::string reason;
        if (!messages.Source().CopyToFd(*m.entry, fd, &reason)) {
          maildir.Discard();
          failure = messages.In().Shown() + ": message " + std::to_string(m.entry->record.number) +
                    ": " + reason;
          return false;
        }
        return maildir.Commit(&failure);
      },
      &error);
  if (gInterrupted) {
    maildir.Discard();
    Report("interrupted; " + std::to_string(maildir.Written()) +
           " messages written, no partial file left");
    return EXIT_INTERRUPTED;
  }
  if (!ok || !failure.empty()) {
    Report(!error.empty() ? error : failure);
    return EXIT_RUNTIME;
  }
  std::string summary = "wrote " + std::to_string(maildir.Written()) +
                        (maildir.Written() == 1 ? " message" : " messages") + " to " + ro.maildir +
                        "/new\n";
  return WriteOut(summary) ? EXIT_OK : EXIT_RUNTIME;
}

// ---------------------------------------------------------------- split

int RunSplitSelected(const Library &lib, const Options &opt) {
  const ReadingOptions &ro = opt.reading;
  const std::string &dir = opt.operands[1];
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    // Mail is private: the directory is made as split makes its own.
    if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0) {
      Report(ErrnoText(dir, errno));
      return EXIT_RUNTIME;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    Report(ErrnoText(dir, ENOTDIR));
    return EXIT_RUNTIME;
  }
  std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  SelectedMessages messages(lib, opt, ro.selection, opt.operands[0], ReadPlan());
  int width = std::max(4, Digits(StatSize(opt.operands[0]) / 100));
  uint64_t written = 0;
  bool reported = false;
  std::string failure, error, first, last;
  bool ok = messages.Run(
      [&](ReadMessage &m) {
        std::string digits = std::to_string(m.entry->record.number);
        if (digits.size() < static_cast<size_t>(width))
          digits.insert(0, width - digits.size(), '0');
        std::string name = prefix + digits + ".eml";
        Output file;
        if (!file.Open(name, messages.In(), &failure, opt.force)) return false;
        std::string reason;
        if (!messages.Source().CopyToFd(*m.entry, file.Fd(), &reason)) {
          failure = messages.In().Shown() + ": message " + digits + ": " + reason;
          return false;
        }
        if (!file.Commit()) {
          reported = true;
          return false;
        }
        if (first.empty()) first = name;
        last = name;
        ++written;
        return true;
      },
      &error);
  if (gInterrupted) {
    Report("interrupted; " + std::to_string(written) + " messages written, no partial file left");
    return EXIT_INTERRUPTED;
  }
  if (!ok || !failure.empty() || reported) {
    if (!error.empty() || !failure.empty()) Report(!error.empty() ? error : failure);
    return EXIT_RUNTIME;
  }
  std::string summary =
      "wrote " + std::to_string(written) + (written == 1 ? " message" : " messages");
  if (written > 0) summary += " to " + first + (written > 1 ? " ... " + last : "");
  return WriteOut(summary + "\n") ? EXIT_OK : EXIT_RUNTIME;
}

// ---------------------------------------------------------------- show

namespace {

const char *const kShownHeaders[] = {"Date", "From", "To", "Cc", "Subject"};

bool IsAddressField(const std::string &name) {
  for (const char *a : {"From", "To", "Cc", "Bcc", "Reply-To", "Sender"}) {
    if (strcasecmp(name.c_str(), a) == 0) return true;
  }
  return false;
}

void AppendShownHeaders(const MailHeaders &headers, bool all, std::string &out) {
  if (all) {
    for (const MailHeaders::Field &f : headers.Fields()) {
      out += TerminalSafe(f.name, false) + ": " + TerminalSafe(headers.Decode(f.rawValue), false) +
             "\n";
    }
    return;
  }
  for (const char *name : kShownHeaders) {
    std::string value;
    bool found =
        IsAddressField(name) ? headers.Addresses(name, &value) : headers.Text(name, &value);
    if (found) out += std::string(name) + ": " + TerminalSafe(value, false) + "\n";
  }
}

std::string SizeText(uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

/* The text of a message that is no MIME, or of a multipart that could not be read. */
void AppendRawBody(const ReadMessage &m, std::string &out) {
  std::string bytes;
  if (m.bytes != nullptr) {
    bytes = m.bytes->substr(0, kShownTextBytes);
  } else if (m.copyFd >= 0) {
    bytes.resize(kShownTextBytes);
    ssize_t n = pread(m.copyFd, &bytes[0], bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  // The header block is shown above; the raw text is what follows it.
  size_t body = BodyStart(bytes);
  if (body != std::string::npos) bytes.erase(0, body);
  AppendTerminalSafe(bytes, true, out);
}

void AppendShownMessage(const ReadMessage &m, const ReadingOptions &ro, std::string &out) {
  AppendShownHeaders(*m.headers, ro.allHeaders, out);
  out.push_back('\n');
  if (m.mime == nullptr) {
    out += "[the message could not be read as MIME; its raw text follows]\n";
    AppendRawBody(m, out);
    return;
  }
  const MimeMessage &mime = *m.mime;
  for (const MimePartInfo &p : mime.Parts()) {
    if (p.problem.empty()) continue;
    out += "[part " + std::to_string(p.number) + " (" + p.type +
           ") could not be read: " + p.problem + "; its raw text follows]\n";
    AppendTerminalSafe(mime.RawText(p.number), true, out);
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
  }
  int shown = mime.ReadablePart();
  if (shown == 0) out += "[no text part]\n";
  if (shown != 0) {
    std::string text, problem;
    bool cut;
    mime.PartText(shown, kShownTextBytes, &text, &cut, &problem);
    if (!problem.empty()) {
      out += "[part " + std::to_string(shown) + " could not be converted: " + problem +
             "; shown as UTF-8]\n";
    }
    if (mime.Parts()[shown - 1].type == "text/html") text = HtmlToText(text);
    AppendTerminalSafe(text, true, out);
    if (!text.empty() && out.back() != '\n') out.push_back('\n');
    if (cut) {
      out += "[text cut at " + SizeText(kShownTextBytes) + "; --part " + std::to_string(shown) +
             " writes all of it]\n";
    }
  }
  std::string others;
  for (const MimePartInfo &p : mime.Parts()) {
    if (p.container || p.number == shown) continue;
    others += "  [" + std::to_string(p.number) + "] " + p.type + ", " +
              SizeText(mime.DecodedSize(p.number));
    if (!p.fileName.empty()) others += ", " + TerminalSafe(p.fileName, false);
    others += "\n";
  }
  if (!others.empty()) out += "\nParts:\n" + others;
}

}  // namespace

namespace {

/* show --raw: one message's bytes as extract writes them, several as a mailbox. */
int ShowRaw(const Library &lib, const Options &opt) {
  uint64_t number;
  if (!opt.reading.selection.IsOneNumber(&number)) return ExportMailbox(lib, opt, opt.output, true);
  SelectedMessages messages(lib, opt, opt.reading.selection, opt.operands[0], ReadPlan());
  Output out;
  std::string error, failure;
  if (!messages.Open(&error) || !out.Open(opt.output, messages.In(), &error)) {
    Report(error);
    return gInterrupted ? EXIT_INTERRUPTED : EXIT_RUNTIME;
  }
  bool found = false;
  bool ok = messages.Run(
      [&](ReadMessage &m) {
        found = true;
        if (!messages.Source().CopyToFd(*m.entry, out.Fd(), &failure)) {
          failure = messages.In().Shown() + ": message " + std::to_string(number) + ": " + failure;
        }
        return false;
      },
      &error);
  if (gInterrupted) return Interrupted();
  if (!ok || !failure.empty() || !found) {
    Report(!ok                ? error
           : !failure.empty() ? failure
                              : messages.In().Shown() + ": no message " + std::to_string(number));
    return EXIT_RUNTIME;
  }
  return out.Commit() ? EXIT_OK : EXIT_RUNTIME;
}

}  // namespace

int RunShow(const Library &lib, const Options &opt) {
  const ReadingOptions &ro = opt.reading;
  if (ro.raw) return ShowRaw(lib, opt);
  ReadPlan plan;
  plan.headers = true;
  plan.whole = true;
  plan.recordText = false;
  SelectedMessages messages(lib, opt, ro.selection, opt.operands[0], plan);
  uint64_t shown = 0;
  bool outputOk = true;
  std::string error, failure;
  bool ok = messages.Run(
      [&](ReadMessage &m) {
        std::string out;
        if (ro.part != 0) {
          if (shown > 0) {
            failure = "--part takes one message";
            return false;
          }
          ++shown;
          if (m.mime == nullptr) {
            failure = "message " + std::to_string(m.entry->record.number) +
                      " could not be read as MIME; it has no parts";
            return false;
          }
          if (!m.mime->WritePart(ro.part, STDOUT_FILENO, &failure)) {
            failure = "message " + std::to_string(m.entry->record.number) + ": " + failure;
            return false;
          }
          return true;
        }
        if (shown > 0) out += "\n";
        out += "--- message " + std::to_string(m.entry->record.number) + " ---\n";
        ++shown;
        AppendShownMessage(m, ro, out);
        if (!WriteOut(out)) {
          outputOk = false;
          return false;
        }
        return true;
      },
      &error);
  int failed =
      WalkFailure(ok, error, failure.empty() ? failure : messages.In().Shown() + ": " + failure);
  if (failed >= 0) return failed;
  if (!outputOk) return EXIT_RUNTIME;
  if (shown == 0) {
    Report(messages.In().Shown() + ": no message selected (it holds " +
           std::to_string(messages.Source().Count()) + ")");
    return EXIT_RUNTIME;
  }
  return EXIT_OK;
}

// ---------------------------------------------------------------- attachments

int RunAttachments(const Library &lib, const Options &opt) {
  const ReadingOptions &ro = opt.reading;
  ReadPlan plan;
  plan.whole = true;
  SelectedMessages messages(lib, opt, ro.selection, opt.operands[0], plan);
  bool save = !opt.output.empty();
  if (save) {
    struct stat st;
    if (stat(opt.output.c_str(), &st) != 0) {
      if (errno != ENOENT || mkdir(opt.output.c_str(), 0700) != 0) {
        Report(ErrnoText(opt.output, errno));
        return EXIT_RUNTIME;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      Report(ErrnoText(opt.output, ENOTDIR));
      return EXIT_RUNTIME;
    }
  }
  uint64_t found = 0;
  std::string error, failure;
  bool outputOk = true;
  bool ok = messages.Run(
      [&](ReadMessage &m) {
        if (m.mime == nullptr) return true;
        std::string out;
        for (const MimePartInfo &p : m.mime->Parts()) {
          if (!p.attachment) continue;
          ++found;
          std::string number = std::to_string(m.entry->record.number);
          std::string part = std::to_string(p.number);
          if (!save) {
            out += number + "\t" + part + "\t" + p.type + "\t" +
                   std::to_string(m.mime->DecodedSize(p.number)) + "\t" +
                   TerminalSafe(p.fileName, false) + "\n";
            continue;
          }
          std::string fallback = "message-" + number + "-part-" + part +
                                 (p.type == "message/rfc822" ? ".eml" : ".bin");
          std::string name = SafeFileName(p.fileName, fallback);
          std::string path;
          int fd = CreateUniqueFile(opt.output, name, &path, &failure);
          if (fd < 0) return false;
          std::string reason;
          bool written = m.mime->WritePart(p.number, fd, &reason);
          if (close(fd) != 0 && written) {
            written = false;
            reason = strerror(errno);
          }
          if (!written) {
            unlink(path.c_str());
            failure = path + ": " + reason;
            return false;
          }
          out += "saved " + TerminalSafe(path, false) + "\n";
        }
        if (!out.empty() && !WriteOut(out)) {
          outputOk = false;
          return false;
        }
        return true;
      },
      &error);
  int failed = WalkFailure(ok, error, failure);
  if (failed >= 0) return failed;
  return outputOk ? EXIT_OK : EXIT_RUNTIME;
}

// ---------------------------------------------------------------- operands

std::string TakeMessageOperands(Options *opt) {
  for (size_t i = 1; i < opt->operands.size(); ++i) {
    std::vector<MessageRange> ranges;
    std::string problem;
    if (!ParseMessageList(opt->operands[i], &ranges, &problem)) {
      return "'" + opt->operands[i] + "' is not a message number";
    }
    std::string added = opt->reading.selection.Add(SELECT_MESSAGES, opt->operands[i]);
    if (!added.empty()) return added;
  }
  return "";
}

}  // namespace tool
