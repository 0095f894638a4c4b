/* A message's MIME structure as GMime reads it from the copy the filter extracted: its parts
 * numbered as show numbers them, which of them are attachments, each part's decoded bytes, and
 * the text of its text parts in UTF-8. Parsed from a file, GMime keeps the parts' contents in
 * the file and reads them only when asked, so a huge attachment is never held in memory. */
#ifndef MBOX_TOOL_MIME_H
#define MBOX_TOOL_MIME_H

#include <cstdint>
#include <string>
#include <vector>

typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeStream GMimeStream;

namespace tool {

/* One node of the structure. Nodes are numbered from 1 depth first, the multipart containers
 * included, the way mail readers number them. */
struct MimePartInfo {
  int number = 0;
  int depth = 0;          /* 0 for the message's own body */
  std::string type;       /* "text/plain", lower case */
  std::string charset;    /* declared, or "" */
  std::string fileName;   /* decoded (RFC 2231 and RFC 2047), or "" */
  std::string contentId;  /* the Content-ID without its angle brackets, or "" */
  bool container = false; /* a multipart: its parts follow it */
  bool attachment =
      false; /* disposition attachment, a named part, or neither text nor a container */
  /* Why the part cannot be read ("" when it can): a multipart whose boundary never appears,
   * or that declares none. */
  std::string problem;
};

class MimeMessage {
 public:
  MimeMessage();
  ~MimeMessage();
  MimeMessage(const MimeMessage &) = delete;
  MimeMessage &operator=(const MimeMessage &) = delete;

  /* Parses the message in the file open on fd, from offset 0. The descriptor stays the
   * caller's and must stay open, and its file offset untouched, while this object is used.
   * false when GMime finds no message there (no header block). */
  bool ParseFd(int fd);
  /* The same for bytes in memory. */
  bool ParseBytes(const std::string &bytes);

  const std::vector<MimePartInfo> &Parts() const { return parts_; }
  int AttachmentCount() const;

  /* The part a reader reads: the first text/plain part that is no attachment, else the first
   * such text/html part; 0 when there is neither. */
  int ReadablePart() const;

  /* The part's decoded bytes (transfer encoding undone) written to fd; an attached message is
   * written as a message. false with a reason in *error. */
  bool WritePart(int number, int fd, std::string *error) const;
  /* How many bytes WritePart writes. */
  uint64_t DecodedSize(int number) const;

  /* A text part's content in UTF-8 with LF line ends: converted from its declared set (no
   * declared set, or US-ASCII, with 8-bit bytes: UTF-8 when valid, else Windows-1252). At most
   * limit bytes are kept (*cut says whether more followed). A set that cannot be converted
   * sets *problem and the bytes are read as UTF-8. */
  void PartText(int number, size_t limit, std::string *text, bool *cut, std::string *problem) const;

  /* The raw text of a multipart that could not be read: what stands before its first boundary,
   * which is all of it when the boundary never appears. */
  std::string RawText(int number) const;

 private:
  bool Construct(GMimeStream *stream);
  void Walk(GMimeObject *object, int depth);

  GMimeMessage *message_ = nullptr;
  std::vector<MimePartInfo> parts_;
  std::vector<GMimeObject *> objects_; /* parts_[i]'s object, owned by message_ */
};

}  // namespace tool

#endif
