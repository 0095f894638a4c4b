/* What serve knows of one mailbox: the rows of its message list, built by one scan in a thread
 * of its own while the page already shows the first ones; the labels of an account export with
 * their counts; the views of the list (a search and an order) that the page reads by pages; and
 * the messages themselves, copied out by the filter's extraction by reference offset and read
 * with GMime when one is opened. Every method may be called from any thread. */
#ifndef MBOX_TOOL_SERVE_INDEX_H
#define MBOX_TOOL_SERVE_INDEX_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/input.h"
#include "tool/library.h"
#include "tool/mime.h"
#include "tool/reading_source.h"
#include "tool/serve_html.h"
#include "tool/serve_search.h"

namespace tool {

/* One page of a view. */
struct ServePage {
  uint64_t total = 0;    /* rows in the view so far */
  bool complete = false; /* the scan (and a body search) have ended: total is final */
  uint64_t searched = 0; /* a body search: messages read so far */
  std::vector<ServeRow> rows;
};

/* One message read for the reading pane. */
struct ServeMessage {
  struct Header {
    std::string name, value;
  };
  std::vector<Header> shown; /* Date, From, To, Cc, Subject as present, decoded */
  std::vector<Header> all;   /* every field in order, decoded */
  bool mime = false;         /* false: GMime found no message; raw holds its text */
  std::vector<MimePartInfo> parts;
  std::vector<uint64_t> partSizes; /* decoded sizes, parts[i]'s */
  int textPart = 0;                /* the part read as text (0: none) */
  int htmlPart = 0;                /* the first text/html part that is no attachment (0: none) */
  std::string text;                /* the text part (an HTML-only message: made text), UTF-8 */
  bool textCut = false;
  std::string problem; /* a part that could not be read or converted, said in words */
};

/* A part's decoded bytes, in a scratch file; fd is the holder's to close when it is not -1,
 * also after a call that failed. */
struct ServePartFile {
  int fd = -1;
  uint64_t size = 0;
  std::string type;     /* as declared, lower case */
  std::string fileName; /* as the message names it, "" when it does not */
};

class ServeMailbox {
 public:
  /* name is the path as given on the command line. */
  ServeMailbox(const Library &lib, std::string name, bool guess8Bit);
  ~ServeMailbox(); /* stops the scan and a search, and waits for them */
  ServeMailbox(const ServeMailbox &) = delete;
  ServeMailbox &operator=(const ServeMailbox &) = delete;

  /* Opens the mailbox and starts the scan's thread. false with "FILE: reason". */
  bool Start(std::string *error);
  /* Asks the scan and a body search to end soon. */
  void Stop();

  const std::string &Name() const { return name_; }
  uint64_t Size() const { return in_.Size(); }
  uint64_t Count() const;
  uint64_t ScannedBytes() const { return scannedBytes_; }
  bool Scanning() const { return !scanEnded_; }
  /* Why the scan stopped early, or "". */
  std::string ScanError() const;

  /* Label names and how many messages carry each, in the order first met. */
  std::vector<std::pair<std::string, uint64_t>> Labels() const;

  /* Rows start.. of the view the query asks for (at most count). false with the reason when the
   * search words are wrong. A body search runs in its own thread: the first call starts it, and
   * the calls after return what it matched so far until it is complete. */
  bool Page(const ServeQuery &query, uint64_t start, uint64_t count, ServePage *page,
            std::string *problem);

  /* Whether message number is in the list; *row is its row. */
  bool Row(uint64_t number, ServeRow *row) const;

  /* The message read for the reading pane. false with the reason (no such message: *missing). */
  bool Message(uint64_t number, ServeMessage *message, bool *missing, std::string *error);
  /* A text/html part in UTF-8, and the images of the message that a cid: address can name. */
  bool HtmlPart(uint64_t number, int part, std::string *html, std::vector<InlinePart> *inlined,
                bool *missing, std::string *error);
  /* One part's decoded bytes. */
  bool Part(uint64_t number, int part, ServePartFile *file, bool *missing, std::string *error);
  /* The message's bytes as extract writes them, in a scratch file. */
  bool Raw(uint64_t number, ServePartFile *file, bool *missing, std::string *error);

 private:
  struct View;
  struct BodySearch;
  class OpenedMessage;

  void Scan();
  void AddRow(ServeRow &&row, const std::vector<std::string> &labels);
  bool Matches(const ServeSearch &search, const ServeRow &row, bool *needsBody) const;
  void Order(std::vector<uint32_t> &view, ServeSort sort, bool descending) const;
  std::shared_ptr<View> HeaderView(const std::string &key, const ServeQuery &query,
                                   const ServeSearch &search, uint64_t rows, bool scanEnded);
  void RunBodySearch(std::shared_ptr<BodySearch> job);
  bool Open(uint64_t number, OpenedMessage *message, bool *missing, std::string *error);
  /* The message of row copied out, into *bytes when fd < 0, else to fd. */
  bool CopyOut(const ServeRow &row, std::string *bytes, int fd, std::string *error);

  const Library &lib_;
  std::string name_;
  bool guess8Bit_;
  InputFile in_;
  std::atomic<bool> stop_{false};

  mutable std::shared_mutex rowsMutex_;
  std::vector<ServeRow> rows_;
  std::vector<std::string> labelNames_;
  std::vector<uint64_t> labelCounts_;
  std::string scanError_;
  std::atomic<bool> scanEnded_{false};
  std::atomic<uint64_t> scannedBytes_{0};
  std::thread scanThread_;

  std::mutex viewMutex_;
  std::shared_ptr<View> view_;         /* the last view of the list without a body search */
  std::shared_ptr<BodySearch> search_; /* the last body search */
  std::thread searchThread_;           /* search_'s */

  /* Copies out messages for the reading pane and the body search, one at a time. */
  std::mutex copyMutex_;
  std::unique_ptr<ReadingSource> copier_;
};

}  // namespace tool

#endif
