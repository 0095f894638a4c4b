/* A message's header block as the reading commands see it: the fields in their order, each
 * value decoded by GMime to UTF-8: RFC 2047 encoded words with their whitespace rules (adjacent
 * words joined, a character split across two words joined), and raw 8-bit text read in the
 * character set the message's Content-Type declares, else as UTF-8, else as Windows-1252.
 * Address fields are parsed as address lists. The block is the text the filter copied out, up
 * to its first empty line. */
#ifndef MBOX_TOOL_MAIL_HEADERS_H
#define MBOX_TOOL_MAIL_HEADERS_H

#include <string>
#include <vector>

typedef struct _GMimeParserOptions GMimeParserOptions;

namespace tool {

/* Sets GMime up; once per process, before any other call of the reading modules (later calls
 * do nothing). */
void MimeInit();

/* Keeps the converter from the character set named to UTF-8 loaded for the rest of the run.
 * The C library loads a converter module when a conversion opens and unloads it when the last
 * one closes; GMime opens and closes one per decoded word or part, so without this every
 * message would load its modules again. Names that open no converter are remembered too, up to
 * a bound, so that junk names cost nothing twice. */
void KeepCharsetLoaded(const std::string &name);

/* Where the text after a message's header block starts: past its first empty line, ended by
 * LF LF or CR LF CR LF, whichever comes first; npos when the block has no empty line. */
size_t BodyStart(const std::string &message);

class MailHeaders {
 public:
  MailHeaders();
  ~MailHeaders();
  MailHeaders(const MailHeaders &) = delete;
  MailHeaders &operator=(const MailHeaders &) = delete;

  /* Reads the fields of block up to its first empty line (or its end). A line that is neither
   * "name:" nor a continuation is passed over. Replaces what an earlier call read. */
  void Parse(const std::string &block);

  struct Field {
    std::string name;     /* as written */
    std::string rawValue; /* after the colon, folded as written */
  };
  const std::vector<Field> &Fields() const { return fields_; }

  /* Whether a field of that name (any case) is there. */
  bool Has(const char *name) const;
  /* The decoded, unfolded and trimmed value of the first field of that name; false when
   * there is none. */
  bool Text(const char *name, std::string *value) const;
  /* The decoded values of every field of that name, in order. */
  std::vector<std::string> AllText(const char *name) const;
  /* The address fields of that name parsed and shown decoded ("Name <a@b>, c@d"); a value that
   * holds no address is shown as text. false when there is no such field. */
  bool Addresses(const char *name, std::string *value) const;
  /* The X-Gmail-Labels field that account exports carry, split at commas (a quoted label may
   * hold one), each label trimmed. */
  std::vector<std::string> Labels() const;
  /* Decodes a raw value as Text does. */
  std::string Decode(const std::string &rawValue) const;

  /* The charset parameter of the Content-Type field, or "". */
  const std::string &DeclaredCharset() const { return charset_; }

 private:
  std::vector<Field> fields_;
  std::string charset_;
  GMimeParserOptions *options_ = nullptr;
};

}  // namespace tool

#endif
