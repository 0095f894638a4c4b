/* MIME structure, part bytes and part text through GMime. */
#include "tool/mime.h"

#include <gmime/gmime.h>
#include <strings.h>
#include <unistd.h>

#include "tool/mail_headers.h"
#include "tool/scratch_file.h"

namespace tool {

namespace {

/* Text parts up to this size are decoded in memory; larger ones through a temporary file, so
 * that only what is kept is held. */
const gint64 kInMemoryTextBytes = 16 << 20;

// A null pointer gives an empty string. The cast to unsigned char is needed because tolower is
// undefined for negative values, which a plain char can hold for bytes from 0x80 up.
std::string Lower(const char *s) {
  std::string out = s ? s : "";
  for (char &c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsUtf8Name(const std::string &cs) {
  return strcasecmp(cs.c_str(), "utf-8") == 0 || strcasecmp(cs.c_str(), "utf8") == 0;
}

// An undeclared set counts as ASCII, so PartText skips the conversion filter for it and leaves any
// 8-bit bytes to GuessedUtf8.
bool IsAsciiName(const std::string &cs) {
  return cs.empty() || strcasecmp(cs.c_str(), "us-ascii") == 0 ||
         strcasecmp(cs.c_str(), "ascii") == 0;
}

/* 8-bit bytes that were meant as something: UTF-8 when they are, else Windows-1252. */
std::string GuessedUtf8(const std::string &bytes) {
  // A lone 0xE9 fails this test and is then converted from Windows-1252 to the two bytes C3 A9.
  // With an explicit length, a NUL byte also counts as invalid.
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gsize written = 0;
  char *converted =
      g_convert_with_fallback(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                              "WINDOWS-1252", "?", nullptr, &written, nullptr);
  if (converted != nullptr) {
    std::string out(converted, written);
    g_free(converted);
    return out;
  }
  // Reached when the conversion itself gave up, for example on a byte the converter has no mapping
  // for. Invalid bytes become U+FFFD, so the caller gets valid UTF-8 in every case.
  char *valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

// The fallback sets apply to 8-bit header text that declares no charset. UTF-8 stands first
// because Windows-1252 accepts almost any byte sequence and would hide it. The caller frees the
// result.
GMimeParserOptions *NewOptions() {
  GMimeParserOptions *options = g_mime_parser_options_new();
  const char *fallback[] = {"UTF-8", "windows-1252", nullptr};
  g_mime_parser_options_set_fallback_charsets(options, fallback);
  return options;
}

}  // namespace

MimeMessage::MimeMessage() { MimeInit(); }

// Dropping this one reference also releases the parts, so the pointers in objects_ need no unref
// of their own.
MimeMessage::~MimeMessage() {
  if (message_ != nullptr) g_object_unref(message_);
}

// Takes over the caller's reference to stream. Parts whose content stays in the stream hold
// references of their own, so it can be released here along with the parser. A message without a
// top part still returns true, with Parts() empty.
bool MimeMessage::Construct(GMimeStream *stream) {
  GMimeParser *parser = g_mime_parser_new_with_stream(stream);
  GMimeParserOptions *options = NewOptions();
  message_ = g_mime_parser_construct_message(parser, options);
  g_mime_parser_options_free(options);
  g_object_unref(parser);
  g_object_unref(stream);
  if (message_ == nullptr) return false;
  GMimeObject *top = g_mime_message_get_mime_part(message_);
  if (top != nullptr) Walk(top, 0);
  return true;
}

bool MimeMessage::ParseFd(int fd) {
  // The GMime file stream closes its descriptor when it is destroyed; the duplicate takes that
  // close, and the caller's descriptor stays open.
  int own = dup(fd);
  if (own < 0) return false;
  // The stream reads from its own position with the bounds given, from byte 0 on.
  lseek(own, 0, SEEK_SET);
  return Construct(g_mime_stream_fs_new_with_bounds(own, 0, -1));
}

bool MimeMessage::ParseBytes(const std::string &bytes) {
  return Construct(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
}

// Records the node before its children, so node n is always at index n - 1 of both parts_ and
// objects_. A multipart/mixed holding a text and a multipart/alternative of two gets numbers 1 to
// 5 at depths 0, 1, 1, 2, 2.
void MimeMessage::Walk(GMimeObject *object, int depth) {
  MimePartInfo info;
  info.number = static_cast<int>(parts_.size()) + 1;
  info.depth = depth;
  GMimeContentType *ct = g_mime_object_get_content_type(object);
  char *mimeType = ct ? g_mime_content_type_get_mime_type(ct) : nullptr;
  info.type = Lower(mimeType ? mimeType : "text/plain");
  g_free(mimeType);
  const char *charset = ct ? g_mime_content_type_get_parameter(ct, "charset") : nullptr;
  if (charset != nullptr) info.charset = charset;
  KeepCharsetLoaded(info.charset);
  const char *contentId = g_mime_object_get_content_id(object);
  if (contentId != nullptr) info.contentId = contentId;
  parts_.push_back(info);
  objects_.push_back(object);
  // push_back stored a copy of info, so later changes must go through parts_. An index stays valid
  // when the vector grows, which a reference would not.
  size_t at = parts_.size() - 1;

  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart *mp = GMIME_MULTIPART(object);
    parts_[at].container = true;
    int count = g_mime_multipart_get_count(mp);
    // Asked for a boundary it does not have, GMime would make one up: look at the parameter.
    if (ct == nullptr || g_mime_content_type_get_parameter(ct, "boundary") == nullptr) {
      parts_[at].problem = "it declares no boundary";
    } else if (count == 0) {
      parts_[at].problem = std::string("its boundary \"") +
                           g_mime_content_type_get_parameter(ct, "boundary") + "\" never appears";
    }
    for (int i = 0; i < count; ++i) Walk(g_mime_multipart_get_part(mp, i), depth + 1);
    return;
  }
  // An attached message is a single node: Walk does not descend into it, so its inner parts get no
  // numbers. Its subject serves as the file name, "Report" giving "Report.eml".
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    const char *subject = inner ? g_mime_message_get_subject(inner) : nullptr;
    parts_[at].fileName = subject && *subject ? std::string(subject) + ".eml" : "";
    parts_[at].attachment = true;
    return;
  }
  if (GMIME_IS_PART(object)) {
    GMimePart *part = GMIME_PART(object);
    const char *name = g_mime_part_get_filename(part);
    parts_[at].fileName = name ? name : "";
    const char *disposition = g_mime_object_get_disposition(object);
    bool isText = parts_[at].type.compare(0, 5, "text/") == 0;
    // A text part with a file name counts as an attachment even when its disposition is inline,
    // which also keeps ReadablePart from choosing it.
    parts_[at].attachment = (disposition && strcasecmp(disposition, "attachment") == 0) ||
                            !parts_[at].fileName.empty() || !isText;
  }
}

int MimeMessage::AttachmentCount() const {
  int n = 0;
  for (const MimePartInfo &p : parts_) n += p.attachment ? 1 : 0;
  return n;
}

// The type is the outer loop, so plain text wins wherever it stands: with HTML as part 2 and plain
// text as part 3, the result is 3.
int MimeMessage::ReadablePart() const {
  for (const char *type : {"text/plain", "text/html"}) {
    for (const MimePartInfo &p : parts_) {
      if (!p.container && !p.attachment && p.type == type) return p.number;
    }
  }
  return 0;
}

namespace {

/* Writes part's bytes to stream; -1 when writing failed. */
gint64 WriteObject(GMimeObject *object, GMimeStream *stream) {
  // An attached message is written whole, while other parts go through the data wrapper, which
  // undoes the transfer encoding. A part without content writes 0 bytes and counts as success.
  gint64 n;
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    n = inner ? g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream) : 0;
  } else {
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
    n = content ? g_mime_data_wrapper_write_to_stream(content, stream) : 0;
  }
  // Buffered bytes may fail only when they are flushed, so a failed flush turns the count into -1.
  if (n >= 0 && g_mime_stream_flush(stream) != 0) n = -1;
  return n;
}

}  // namespace

bool MimeMessage::WritePart(int number, int fd, std::string *error) const {
  if (number < 1 || number > static_cast<int>(parts_.size())) {
    *error = "no part " + std::to_string(number);
    return false;
  }
  if (parts_[number - 1].container) {
    *error = "part " + std::to_string(number) + " is a " + parts_[number - 1].type +
             " container; name one of the parts in it";
    return false;
  }
  int own = dup(fd);
  if (own < 0) {
    *error = "cannot write the part";
    return false;
  }
  // A pipe stream only writes: the output may be a pipe or a terminal, where a file stream's
  // seeks fail.
  GMimeStream *stream = g_mime_stream_pipe_new(own);
  gint64 n = WriteObject(objects_[number - 1], stream);
  // Closes the duplicate descriptor on both the success and the failure path, which is why it
  // comes before the test of n.
  g_object_unref(stream);
  if (n < 0) {
    *error = "cannot write the part";
    return false;
  }
  return true;
}

uint64_t MimeMessage::DecodedSize(int number) const {
  if (number < 1 || number > static_cast<int>(parts_.size()) || parts_[number - 1].container)
    return 0;
  // The null stream counts bytes and stores none. Going through WriteObject makes the count agree
  // with WritePart, at the price of decoding the whole part on each call.
  GMimeStream *counter = g_mime_stream_null_new();
  WriteObject(objects_[number - 1], counter);
  uint64_t n = GMIME_STREAM_NULL(counter)->written;
  g_object_unref(counter);
  return n;
}

void MimeMessage::PartText(int number, size_t limit, std::string *text, bool *cut,
                           std::string *problem) const {
  // The outputs are reset first, so each early return below leaves empty text and no cut. An
  // attached message ends that way too, as it is no GMimePart.
  text->clear();
  *cut = false;
  problem->clear();
  if (number < 1 || number > static_cast<int>(parts_.size()) || parts_[number - 1].container)
    return;
  const MimePartInfo &info = parts_[number - 1];
  GMimeObject *object = objects_[number - 1];
  if (!GMIME_IS_PART(object)) return;
  GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
  if (content == nullptr) return;

  GMimeStream *encoded = g_mime_data_wrapper_get_stream(content);
  // This is the length before decoding. An unknown length (-1) takes the temporary file path, like
  // one above the limit.
  gint64 size = encoded ? g_mime_stream_length(encoded) : 0;
  int tempFd = -1;
  GMimeStream *target;
  if (size >= 0 && size <= kInMemoryTextBytes) {
    target = g_mime_stream_mem_new();
  } else {
    std::string reason;
    tempFd = OpenScratchFile(&reason);
    if (tempFd < 0) {
      *problem = reason;
      return;
    }
    // The stream owns and closes its duplicate; tempFd remains for reading the result back and is
    // closed separately.
    target = g_mime_stream_fs_new(dup(tempFd));
  }
  GMimeStream *filtered = g_mime_stream_filter_new(target);
  bool convert = !IsAsciiName(info.charset) && !IsUtf8Name(info.charset);
  if (convert) {
    GMimeFilter *charset = g_mime_filter_charset_new(info.charset.c_str(), "UTF-8");
    if (charset == nullptr) {
      *problem = "its character set \"" + info.charset + "\" is unknown";
      // Without a conversion filter the bytes arrive as they are, and GuessedUtf8 handles them at
      // the end.
      convert = false;
    } else {
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), charset);
      g_object_unref(charset);
    }
  }
  // Filters run in the order they were added. Line ends must come after the charset conversion,
  // since in a set such as UTF-16 CR and LF are not single bytes.
  GMimeFilter *lines = g_mime_filter_dos2unix_new(FALSE);
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), lines);
  g_object_unref(lines);
  g_mime_data_wrapper_write_to_stream(content, filtered);
  // Pushes out what the filters still hold back; target must not be read before this. Releasing
  // filtered afterwards leaves target alive through its own reference.
  g_mime_stream_flush(filtered);
  g_object_unref(filtered);

  std::string bytes;
  if (tempFd < 0) {
    GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(target));
    size_t n = array->len < limit ? array->len : limit;
    bytes.assign(reinterpret_cast<const char *>(array->data), n);
    *cut = array->len > limit;
  } else {
    // One byte beyond limit is asked for, and its arrival shows that more follows: with limit
    // 1000, a read of 1001 bytes means cut. pread starts at offset 0 wherever the writes left the
    // shared file position.
    bytes.resize(limit + 1);
    ssize_t got = pread(tempFd, &bytes[0], limit + 1, 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (bytes.size() > limit) {
      bytes.resize(limit);
      *cut = true;
    }
    close(tempFd);
  }
  g_object_unref(target);
  if (*cut) {
    // Cut at a character boundary.
    size_t end = bytes.size();
    while (end > 0 && (static_cast<unsigned char>(bytes[end - 1]) & 0xC0) == 0x80) --end;
    // If the limit falls inside E2 82 AC after its second byte, the loop above drops 82 and this
    // line drops the lead byte E2.
    if (end > 0 && static_cast<unsigned char>(bytes[end - 1]) >= 0xC0) --end;
    bytes.resize(end);
  }
  *text = convert ? bytes : GuessedUtf8(bytes);
  // GuessedUtf8 already returns valid text, so only converted text needs this check.
  if (convert && !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
    char *valid = g_utf8_make_valid(text->data(), static_cast<gssize>(text->size()));
    *text = valid;
    g_free(valid);
  }
}

// A number out of range, a part that is no multipart and a multipart with nothing before its first
// boundary all give an empty string.
std::string MimeMessage::RawText(int number) const {
  if (number < 1 || number > static_cast<int>(parts_.size())) return "";
  GMimeObject *object = objects_[number - 1];
  if (!GMIME_IS_MULTIPART(object)) return "";
  const char *prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(object));
  return prologue ? prologue : "";
}

}  // namespace tool
