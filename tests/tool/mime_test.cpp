/* The MIME reading of the tool: structure and numbering, attachments and their decoded bytes,
 * text in UTF-8 from its declared set, and what a broken multipart reports. */
#include "tool/mime.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "tests/tool/mime_fixtures.h"

namespace {

/* "1 multipart/alternative C|2 text/plain|3 text/html": one entry per node, C for a container,
 * A for an attachment, and the file name. */
std::string Structure(const tool::MimeMessage &m) {
  std::string out;
  for (const tool::MimePartInfo &p : m.Parts()) {
    if (!out.empty()) out += "|";
    out += std::to_string(p.number) + " " + p.type;
    if (p.container) out += " C";
    if (p.attachment) out += " A";
    if (!p.fileName.empty()) out += " " + p.fileName;
  }
  return out;
}

TEST(Mime, StructureOfEachShape) {
  struct Case {
    const char *name;
    const char *message;
    const char *structure;
    int readable;
    int attachments;
  };
  const Case cases[] = {
      {"alternative", fixtures::kAlternative, "1 multipart/alternative C|2 text/plain|3 text/html",
       2, 0},
      {"attachment", fixtures::kAttachment,
       "1 multipart/mixed C|2 text/plain|3 application/pdf A na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.pdf",
       2, 1},
      {"html only", fixtures::kHtmlOnly, "1 text/html", 1, 0},
      {"broken", fixtures::kBroken, "1 multipart/mixed C", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tool::MimeMessage m;
    ASSERT_TRUE(m.ParseBytes(c.message));
    EXPECT_EQ(Structure(m), c.structure);
    EXPECT_EQ(m.ReadablePart(), c.readable);
    EXPECT_EQ(m.AttachmentCount(), c.attachments);
  }
}

TEST(Mime, TextComesInUtf8FromItsDeclaredSet) {
  tool::MimeMessage m;
  ASSERT_TRUE(m.ParseBytes(fixtures::kAlternative));
  std::string text, problem;
  bool cut;
  m.PartText(2, 1 << 20, &text, &cut, &problem);
  EXPECT_EQ(text, "Caf\xC3\xA9 at noon.");  // the line end before a boundary is the boundary's
  EXPECT_FALSE(cut);
  EXPECT_EQ(problem, "");
  m.PartText(2, 4, &text, &cut, &problem);
  EXPECT_EQ(text, "Caf");  // cut before the character that would not fit whole
  EXPECT_TRUE(cut);
}

TEST(Mime, EightBitTextWithoutADeclaredSetIsGuessed) {
  const std::string latin = "Subject: x\n\ncaf\xE9\n";
  const std::string utf8 = "Subject: x\n\ncaf\xC3\xA9\n";
  for (const std::string &message : {latin, utf8}) {
    tool::MimeMessage m;
    ASSERT_TRUE(m.ParseBytes(message));
    std::string text, problem;
    bool cut;
    m.PartText(1, 100, &text, &cut, &problem);
    EXPECT_EQ(text, "caf\xC3\xA9\n");
  }
}

TEST(Mime, AttachmentBytesAreDecoded) {
  tool::MimeMessage m;
  ASSERT_TRUE(m.ParseBytes(fixtures::kAttachment));
  EXPECT_EQ(m.DecodedSize(3), 15u);
  int fd = memfd_create("part", 0);
  ASSERT_GE(fd, 0);
  std::string error;
  ASSERT_TRUE(m.WritePart(3, fd, &error)) << error;
  char buf[64] = {};
  ASSERT_EQ(pread(fd, buf, sizeof buf, 0), 15);
  EXPECT_EQ(std::string(buf), "%PDF-1.4\nhello\n");
  EXPECT_FALSE(m.WritePart(1, fd, &error));  // a container has no bytes of its own
  EXPECT_NE(error.find("container"), std::string::npos);
  close(fd);
}

TEST(Mime, ParsedFromAFileReadsPartsFromIt) {
  int fd = memfd_create("message", 0);
  ASSERT_GE(fd, 0);
  std::string bytes = fixtures::kAttachment;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  tool::MimeMessage m;
  ASSERT_TRUE(m.ParseFd(fd));
  EXPECT_EQ(m.AttachmentCount(), 1);
  EXPECT_EQ(m.DecodedSize(3), 15u);
  close(fd);
}

TEST(Mime, BrokenMultipartSaysWhyAndKeepsItsText) {
  tool::MimeMessage m;
  ASSERT_TRUE(m.ParseBytes(fixtures::kBroken));
  ASSERT_EQ(m.Parts().size(), 1u);
  EXPECT_EQ(m.Parts()[0].problem, "its boundary \"declared\" never appears");
  EXPECT_NE(m.RawText(1).find("the text is still here"), std::string::npos);

  tool::MimeMessage noBoundary;
  ASSERT_TRUE(noBoundary.ParseBytes("Content-Type: multipart/mixed\n\n--x\n\nbody\n"));
  EXPECT_EQ(noBoundary.Parts()[0].problem, "it declares no boundary");
}

TEST(Mime, NoHeaderBlockIsNoMessage) {
  tool::MimeMessage m;
  EXPECT_FALSE(m.ParseBytes("just text, no header\n"));
}

}  // namespace
