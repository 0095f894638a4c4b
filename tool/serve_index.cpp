/* serve's mailbox: the scan that builds the list, the search and order of its views, and the
 * messages copied out for reading.
 *
 * Sections: rows from header blocks; the records behind the views; the scan; views; opened
 * messages. */
#include "tool/serve_index.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tool/dates.h"
#include "tool/html_text.h"
#include "tool/mail_headers.h"
#include "tool/scratch_file.h"

namespace tool {

namespace {

/* Messages up to this size are copied into memory to be read; larger ones into a scratch file. */
const uint64_t kInMemoryMessageBytes = 8u << 20;
/* The reading pane gets at most this much of a text part. */
const size_t kPaneTextBytes = 4u << 20;
/* An HTML part is shown up to this size. */
const size_t kHtmlBytes = 16u << 20;
/* Parts a cid: reference names are put into the page up to this size each. */
const size_t kInlineImageBytes = 4u << 20;
/* Labels beyond this many distinct names are not listed. */
const size_t kMaxLabels = 65535;

// ---------------------------------------------------------------- rows from header blocks

std::string LowerAscii(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

/* The media type of a Content-Type value, lower case: "multipart/mixed". */
std::string MediaType(const std::string &value) {
  size_t end = value.find(';');
  std::string type = value.substr(0, end);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  size_t start = type.find_first_not_of(" \t");
  return LowerAscii(start == std::string::npos ? "" : type.substr(start));
}

/* Whether the header block says the message carries an attachment: a multipart/mixed body (the
 * form that mail writers give a message with attachments), a body that is neither text nor
 * multipart, or a body sent as an attachment. The reading pane lists the parts themselves. */
bool HeadersShowAttachment(const MailHeaders &headers) {
  std::string value;
  if (headers.Text("Content-Disposition", &value) &&
      MediaType(value).compare(0, 10, "attachment") == 0) {
    return true;
  }
  if (!headers.Text("Content-Type", &value)) return false;
  std::string type = MediaType(value);
  if (type == "multipart/mixed") return true;
  if (type.empty() || type.compare(0, 5, "text/") == 0) return false;
  return type.compare(0, 10, "multipart/") != 0 && type.compare(0, 8, "message/") != 0;
}

/* The name that the first address of a From text shows ("Name <a@b>", "\"Last, First\" <a@b>",
 * "a@b"), or its address when it has no name. */
std::string SenderOf(const std::string &from) {
  std::string name;
  if (!from.empty() && from[0] == '"') {
    size_t close = from.find('"', 1);
    while (close != std::string::npos && from[close - 1] == '\\') close = from.find('"', close + 1);
    if (close != std::string::npos) name = from.substr(1, close - 1);
  } else {
    size_t angle = from.find(" <");
    if (angle != std::string::npos) name = from.substr(0, angle);
  }
  if (!name.empty()) return name;
  size_t open = from.find('<'), close = from.find('>');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    return from.substr(open + 1, close - open - 1);
  }
  return from.substr(0, from.find(", "));
}

/* text on one line: every run of blanks, tabs and line ends one blank (a folded field keeps the
 * line ends of its folding). */
std::string OneLine(const std::string &text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    bool isBlank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (isBlank) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

/* The row of a message from its header block; the filter's record stands in for a field the
 * block lacks, and gives the envelope date. */
ServeRow RowOf(const MessageEntry &entry, const MailHeaders &headers) {
  ServeRow row;
  row.number = entry.record.number;
  row.offset = entry.record.offset;
  row.end = entry.record.end;
  if (!headers.Addresses("From", &row.from)) row.from = entry.record.from;
  row.from = OneLine(row.from);
  row.sender = SenderOf(row.from);
  if (!headers.Text("Subject", &row.subject)) row.subject = entry.record.subject;
  row.subject = OneLine(row.subject);
  MessageTime time;
  if (MessageDate(headers, entry.record.date, &time)) {
    row.hasDate = true;
    row.date = time.seconds;
    row.zone = static_cast<int16_t>(time.offsetMinutes);
  }
  row.attachment = HeadersShowAttachment(headers);
  return row;
}

}  // namespace

// ---------------------------------------------------------------- the records behind the views

/* The rows of a search, in order, as of rowsSeen rows of the list. */
struct ServeMailbox::View {
  std::string key;
  uint64_t rowsSeen = 0;
  bool complete = false;
  std::vector<uint32_t> order;
};

/* A search that reads the text parts: its matches grow as its thread reads the messages. */
struct ServeMailbox::BodySearch {
  std::string key;
  ServeQuery query;
  ServeSearch search;
  std::atomic<bool> cancel{false};
  std::mutex m;
  std::vector<uint32_t> matches; /* in the file's order */
  uint64_t searched = 0;
  bool done = false;
};

/* A message copied out and parsed: its header fields and its MIME structure. The copy is in
 * memory or in a scratch file, which the parse reads from while this object lives. */
class ServeMailbox::OpenedMessage {
 public:
  OpenedMessage() = default;
  ~OpenedMessage() {
    mime_.reset();
    if (fd_ >= 0) close(fd_);
  }
  OpenedMessage(const OpenedMessage &) = delete;
  OpenedMessage &operator=(const OpenedMessage &) = delete;

  const MimeMessage *Mime() const { return parsed_ ? mime_.get() : nullptr; }
  const MailHeaders &Headers() const { return headers_; }
  /* The start of the copy, up to limit bytes. */
  std::string Head(size_t limit) const {
    if (fd_ < 0) return bytes_.substr(0, limit);
    std::string head(limit, '\0');
    ssize_t n = pread(fd_, &head[0], head.size(), 0);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return head;
  }

 private:
  friend class ServeMailbox;
  std::string bytes_;
  int fd_ = -1;
  bool parsed_ = false;
  MailHeaders headers_;
  std::unique_ptr<MimeMessage> mime_;
};

// ---------------------------------------------------------------- the scan

ServeMailbox::ServeMailbox(const Library &lib, std::string name, bool guess8Bit)
    : lib_(lib), name_(name), guess8Bit_(guess8Bit), in_(std::move(name)) {}

ServeMailbox::~ServeMailbox() {
  Stop();
  if (scanThread_.joinable()) scanThread_.join();
  std::lock_guard<std::mutex> lock(viewMutex_);
  if (searchThread_.joinable()) searchThread_.join();
}

void ServeMailbox::Stop() {
  stop_ = true;
  std::lock_guard<std::mutex> lock(viewMutex_);
  if (search_) search_->cancel = true;
}

bool ServeMailbox::Start(std::string *error) {
  if (!in_.Open(error)) return false;
  scanThread_ = std::thread([this] { Scan(); });
  return true;
}

uint64_t ServeMailbox::Count() const {
  std::shared_lock<std::shared_mutex> lock(rowsMutex_);
  return rows_.size();
}

std::string ServeMailbox::ScanError() const {
  std::shared_lock<std::shared_mutex> lock(rowsMutex_);
  return scanError_;
}

std::vector<std::pair<std::string, uint64_t>> ServeMailbox::Labels() const {
  std::shared_lock<std::shared_mutex> lock(rowsMutex_);
  std::vector<std::pair<std::string, uint64_t>> out;
  for (size_t i = 0; i < labelNames_.size(); ++i) out.emplace_back(labelNames_[i], labelCounts_[i]);
  return out;
}

bool ServeMailbox::Row(uint64_t number, ServeRow *row) const {
  std::shared_lock<std::shared_mutex> lock(rowsMutex_);
  if (number >= rows_.size()) return false;
  *row = rows_[number];
  return true;
}

void ServeMailbox::AddRow(ServeRow &&row, const std::vector<std::string> &labels) {
  std::unique_lock<std::shared_mutex> lock(rowsMutex_);
  for (const std::string &label : labels) {
    size_t i = 0;
    while (i < labelNames_.size() && labelNames_[i] != label) ++i;
    if (i == labelNames_.size()) {
      if (labelNames_.size() >= kMaxLabels) continue;
      labelNames_.push_back(label);
      labelCounts_.push_back(0);
    }
    if (std::find(row.labels.begin(), row.labels.end(), i) != row.labels.end()) continue;
    row.labels.push_back(static_cast<uint16_t>(i));
    ++labelCounts_[i];
  }
  rows_.push_back(std::move(row));
}

/* Runs in the scan's thread: every message's header block read as the scan goes, one row each.
 * The filter's record gives the envelope date for a message without a Date field. */
void ServeMailbox::Scan() {
  std::string error;
  try {
    SourceOptions so;
    so.text = true;
    so.guess8Bit = guess8Bit_;
    so.stop = &stop_;
    ReadingSource source(lib_, in_.Fd(), in_.Size(), so);
    MailHeaders headers;
    auto visit = [&](MessageEntry &entry) {
      std::string block, why;
      if (!source.HeaderBlock(entry, &block, &why)) block.clear();
      headers.Parse(block);
      AddRow(RowOf(entry, headers), headers.Labels());
      scannedBytes_ = entry.record.end;
      return !stop_;
    };
    bool ok = source.Open(&error) && source.Each(visit, &error);
    if (ok) error.clear();
    if (!ok && error.empty()) error = "the scan failed";
  } catch (const std::exception &e) {
    error = e.what();
  }
  {
    std::unique_lock<std::shared_mutex> lock(rowsMutex_);
    if (!error.empty() && !stop_) scanError_ = error;
  }
  scannedBytes_ = in_.Size();
  scanEnded_ = true;
}

// ---------------------------------------------------------------- views

namespace {

std::string ViewKey(const ServeQuery &q, bool withOrder) {
  std::string key = q.text + '\0' + q.label + '\0' + (q.body ? "b" : "-");
  if (withOrder) key += std::to_string(q.sort) + (q.descending ? "d" : "a");
  return key;
}

}  // namespace

void ServeMailbox::Order(std::vector<uint32_t> &view, ServeSort sort, bool descending) const {
  const std::vector<ServeRow> &rows = rows_;
  auto before = [&](uint32_t a, uint32_t b) {
    const ServeRow &x = rows[a], &y = rows[b];
    int c = 0;
    switch (sort) {
      case SORT_NUMBER:
        break;
      case SORT_DATE:
        c = x.hasDate != y.hasDate ? (x.hasDate ? 1 : -1)
            : x.date != y.date     ? (x.date < y.date ? -1 : 1)
                                   : 0;
        break;
      case SORT_SENDER:
        c = strcasecmp(x.sender.c_str(), y.sender.c_str());
        break;
      case SORT_SUBJECT:
        c = strcasecmp(x.subject.c_str(), y.subject.c_str());
        break;
    }
    if (c == 0) c = a < b ? -1 : a > b ? 1 : 0;
    return descending ? c > 0 : c < 0;
  };
  if (sort == SORT_NUMBER) {
    if (descending) std::reverse(view.begin(), view.end());
    return;
  }
  std::sort(view.begin(), view.end(), before);
}

std::shared_ptr<ServeMailbox::View> ServeMailbox::HeaderView(const std::string &key,
                                                             const ServeQuery &query,
                                                             const ServeSearch &search,
                                                             uint64_t rowsSeen, bool scanEnded) {
  {
    std::lock_guard<std::mutex> lock(viewMutex_);
    if (view_ && view_->key == key && view_->rowsSeen == rowsSeen && view_->complete == scanEnded)
      return view_;
  }
  auto view = std::make_shared<View>();
  view->key = key;
  view->complete = scanEnded;
  {
    std::shared_lock<std::shared_mutex> lock(rowsMutex_);
    view->rowsSeen = rows_.size();
    view->order.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (EvaluateSearch(search, rows_[i], labelNames_, false, nullptr) == 1) {
        view->order.push_back(static_cast<uint32_t>(i));
      }
    }
    Order(view->order, query.sort, query.descending);
  }
  std::lock_guard<std::mutex> lock(viewMutex_);
  view_ = view;
  return view;
}

bool ServeMailbox::Page(const ServeQuery &query, uint64_t start, uint64_t count, ServePage *page,
                        std::string *problem) {
  ServeSearch search;
  if (!ParseServeSearch(query, &search, problem)) return false;
  bool scanEnded = scanEnded_;
  std::vector<uint32_t> order;
  const std::vector<uint32_t> *shown;
  std::shared_ptr<View> view;
  if (!search.NeedsBody()) {
    view = HeaderView(ViewKey(query, true), query, search, Count(), scanEnded);
    shown = &view->order;
    page->complete = view->complete;
  } else {
    std::string key = ViewKey(query, false);
    std::shared_ptr<BodySearch> job;
    {
      std::lock_guard<std::mutex> lock(viewMutex_);
      if (!search_ || search_->key != key) {
        if (search_) search_->cancel = true;
        if (searchThread_.joinable()) searchThread_.join();
        search_ = std::make_shared<BodySearch>();
        search_->key = key;
        search_->query = query;
        search_->search = search;
        std::shared_ptr<BodySearch> started = search_;
        searchThread_ = std::thread([this, started] { RunBodySearch(started); });
      }
      job = search_;
    }
    {
      std::lock_guard<std::mutex> lock(job->m);
      order = job->matches;
      page->complete = job->done;
      page->searched = job->searched;
    }
    std::shared_lock<std::shared_mutex> lock(rowsMutex_);
    Order(order, query.sort, query.descending);
    shown = &order;
  }
  page->total = shown->size();
  page->rows.clear();
  std::shared_lock<std::shared_mutex> lock(rowsMutex_);
  for (uint64_t i = start; i < shown->size() && i - start < count; ++i) {
    page->rows.push_back(rows_[(*shown)[i]]);
  }
  return true;
}

/* Runs in the search's thread: every row in the file's order, the ones whose header fields
 * decide it without the text, the others read whole. It waits for the scan when it catches up
 * with it. */
void ServeMailbox::RunBodySearch(std::shared_ptr<BodySearch> job) {
  try {
    for (uint64_t i = 0; !job->cancel && !stop_;) {
      ServeRow row;
      bool have, ended = scanEnded_;
      std::vector<std::string> names;
      int verdict = 0;
      {
        std::shared_lock<std::shared_mutex> lock(rowsMutex_);
        have = i < rows_.size();
        if (have) verdict = EvaluateSearch(job->search, rows_[i], labelNames_, false, nullptr);
        if (have && verdict < 0) {
          row = rows_[i];
          names = labelNames_;
        }
      }
      if (!have) {
        if (ended) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (verdict < 0) {
        OpenedMessage message;
        bool missing;
        std::string error;
        bool read = Open(i, &message, &missing, &error);
        verdict = EvaluateSearch(job->search, row, names, true, read ? message.Mime() : nullptr);
      }
      std::lock_guard<std::mutex> lock(job->m);
      if (verdict > 0) job->matches.push_back(static_cast<uint32_t>(i));
      job->searched = ++i;
    }
  } catch (const std::exception &) {
    // Out of memory: the search ends with what it found.
  }
  std::lock_guard<std::mutex> lock(job->m);
  job->done = !job->cancel;
}

// ---------------------------------------------------------------- opened messages

bool ServeMailbox::CopyOut(const ServeRow &row, std::string *bytes, int fd, std::string *error) {
  MessageEntry entry;
  entry.record.number = row.number;
  entry.record.offset = row.offset;
  entry.record.end = row.end;
  std::lock_guard<std::mutex> lock(copyMutex_);
  if (!copier_) {
    SourceOptions so;
    so.guess8Bit = guess8Bit_;
    so.stop = &stop_;
    so.byReference = true;
    std::unique_ptr<ReadingSource> copier(new ReadingSource(lib_, in_.Fd(), in_.Size(), so));
    if (!copier->Open(error)) return false;
    copier_ = std::move(copier);
  }
  return fd < 0 ? copier_->CopyToString(entry, bytes, error) : copier_->CopyToFd(entry, fd, error);
}

bool ServeMailbox::Open(uint64_t number, OpenedMessage *message, bool *missing,
                        std::string *error) {
  *missing = false;
  ServeRow row;
  if (!Row(number, &row)) {
    *missing = true;
    *error = "no message " + std::to_string(number);
    return false;
  }
  bool copied;
  if (row.end - row.offset <= kInMemoryMessageBytes) {
    copied = CopyOut(row, &message->bytes_, -1, error);
  } else {
    message->fd_ = OpenScratchFile(error);
    copied = message->fd_ >= 0 && CopyOut(row, nullptr, message->fd_, error);
  }
  if (!copied) return false;
  message->headers_.Parse(message->Head(ReadingSource::kHeaderBlockLimit));
  message->mime_.reset(new MimeMessage);
  message->parsed_ = message->fd_ >= 0 ? message->mime_->ParseFd(message->fd_)
                                       : message->mime_->ParseBytes(message->bytes_);
  return true;
}

namespace {

const char *const kShownHeaders[] = {"Date", "From", "To", "Cc", "Subject"};

bool IsAddressField(const char *name) {
  for (const char *a : {"From", "To", "Cc"}) {
    if (strcasecmp(name, a) == 0) return true;
  }
  return false;
}

/* What follows the header block of a copy: the raw text of a message that is no MIME. */
std::string AfterHeaderBlock(std::string bytes) {
  size_t body = BodyStart(bytes);
  if (body == std::string::npos) return "";
  return bytes.substr(body);
}

}  // namespace

bool ServeMailbox::Message(uint64_t number, ServeMessage *out, bool *missing, std::string *error) {
  OpenedMessage m;
  if (!Open(number, &m, missing, error)) return false;
  const MailHeaders &headers = m.Headers();
  for (const char *name : kShownHeaders) {
    std::string value;
    bool found =
        IsAddressField(name) ? headers.Addresses(name, &value) : headers.Text(name, &value);
    if (found) out->shown.push_back({name, value});
  }
  for (const MailHeaders::Field &f : headers.Fields()) {
    out->all.push_back({f.name, headers.Decode(f.rawValue)});
  }
  const MimeMessage *mime = m.Mime();
  out->mime = mime != nullptr;
  if (mime == nullptr) {
    out->text = AfterHeaderBlock(m.Head(kPaneTextBytes));
    out->problem = "the message could not be read as MIME; its raw text is shown";
    return true;
  }
  out->parts = mime->Parts();
  for (const MimePartInfo &p : out->parts) {
    out->partSizes.push_back(mime->DecodedSize(p.number));
    if (out->htmlPart == 0 && p.type == "text/html" && !p.attachment) out->htmlPart = p.number;
    if (!p.problem.empty()) {
      out->problem =
          "part " + std::to_string(p.number) + " (" + p.type + ") could not be read: " + p.problem;
      if (out->text.empty()) out->text = mime->RawText(p.number).substr(0, kPaneTextBytes);
    }
  }
  out->textPart = mime->ReadablePart();
  if (out->textPart != 0) {
    std::string problem;
    mime->PartText(out->textPart, kPaneTextBytes, &out->text, &out->textCut, &problem);
    if (!problem.empty()) {
      out->problem = "part " + std::to_string(out->textPart) + " could not be converted (" +
                     problem + "); shown as UTF-8";
    }
    if (out->parts[out->textPart - 1].type == "text/html") out->text = HtmlToText(out->text);
  }
  return true;
}

bool ServeMailbox::HtmlPart(uint64_t number, int part, std::string *html,
                            std::vector<InlinePart> *inlined, bool *missing, std::string *error) {
  OpenedMessage m;
  if (!Open(number, &m, missing, error)) return false;
  const MimeMessage *mime = m.Mime();
  if (mime == nullptr || part < 1 || part > static_cast<int>(mime->Parts().size()) ||
      mime->Parts()[part - 1].type != "text/html") {
    *missing = true;
    *error = "no HTML part " + std::to_string(part);
    return false;
  }
  bool cut;
  std::string problem;
  mime->PartText(part, kHtmlBytes, html, &cut, &problem);
  for (const MimePartInfo &p : mime->Parts()) {
    if (p.container || p.contentId.empty() || p.type.compare(0, 6, "image/") != 0) continue;
    if (mime->DecodedSize(p.number) > kInlineImageBytes) continue;
    int fd = OpenScratchFile(error);
    if (fd < 0) return false;
    InlinePart cid;
    cid.contentId = p.contentId;
    cid.type = p.type;
    std::string why;
    if (mime->WritePart(p.number, fd, &why)) {
      off_t size = lseek(fd, 0, SEEK_CUR);
      cid.bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
      ssize_t n = pread(fd, &cid.bytes[0], cid.bytes.size(), 0);
      cid.bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
      inlined->push_back(std::move(cid));
    }
    close(fd);
  }
  return true;
}

bool ServeMailbox::Part(uint64_t number, int part, ServePartFile *file, bool *missing,
                        std::string *error) {
  OpenedMessage m;
  if (!Open(number, &m, missing, error)) return false;
  const MimeMessage *mime = m.Mime();
  if (mime == nullptr || part < 1 || part > static_cast<int>(mime->Parts().size()) ||
      mime->Parts()[part - 1].container) {
    *missing = true;
    *error = "no part " + std::to_string(part);
    return false;
  }
  file->fd = OpenScratchFile(error);
  if (file->fd < 0) return false;
  if (!mime->WritePart(part, file->fd, error)) return false;
  off_t size = lseek(file->fd, 0, SEEK_CUR);
  file->size = size > 0 ? static_cast<uint64_t>(size) : 0;
  file->type = mime->Parts()[part - 1].type;
  file->fileName = mime->Parts()[part - 1].fileName;
  return true;
}

bool ServeMailbox::Raw(uint64_t number, ServePartFile *file, bool *missing, std::string *error) {
  *missing = false;
  ServeRow row;
  if (!Row(number, &row)) {
    *missing = true;
    *error = "no message " + std::to_string(number);
    return false;
  }
  file->fd = OpenScratchFile(error);
  if (file->fd < 0) return false;
  if (!CopyOut(row, nullptr, file->fd, error)) return false;
  off_t size = lseek(file->fd, 0, SEEK_CUR);
  file->size = size > 0 ? static_cast<uint64_t>(size) : 0;
  file->type = "message/rfc822";
  file->fileName = "message-" + std::to_string(number) + ".eml";
  return true;
}

}  // namespace tool
