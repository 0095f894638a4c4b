/* The text helpers of the reading commands: HTML made readable, terminal-safe text, and safe
 * file names for attachments. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tool/html_text.h"
#include "tool/safe_name.h"
#include "tool/terminal_text.h"

namespace {

// Tables of input and exact expected text drive the three string helpers, and the row's name goes
// into the trace so that a mismatch tells which row failed while the remaining rows still run. The
// last test works on real files in a directory of its own. Its steps build on each other, since
// the names expected later depend on the files made before.
TEST(HtmlText, ReadableText) {
  struct Case {
    const char *name;
    const char *html;
    const char *text;
  };
  // Non-empty output ends in one line end, while input without text gives an empty string. A
  // no-break space folds into the blank before it, and an unknown entity stays as written.
  const Case cases[] = {
      {"paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo\n"},
      {"line breaks", "a<br>b<br/>c", "a\nb\nc\n"},
      {"blanks collapse", "  a \n\n  b  ", "a b\n"},
      {"entities", "&lt;x&gt; &amp; &#233;&#x263A; &nbsp;&copy; &bogus;",
       "<x> & \xC3\xA9\xE2\x98\xBA \xC2\xA9 &bogus;\n"},
      {"lists", "<ul><li>one</li><li>two</li></ul>", "* one\n* two\n"},
      {"links show where they go", "<a href=\"https://x.org/a\">here</a>",
       "here <https://x.org/a>\n"},
      {"a link that says where it goes", "<a href='https://x.org'>https://x.org</a>",
       "https://x.org\n"},
      {"scripts, styles and comments", "<style>p{}</style><script>x()</script>a<!-- c -->b",
       "ab\n"},
      {"preformatted", "<pre>a  b\n  c</pre>", "a  b\n  c\n"},
      {"headings", "<h1>Title</h1>text", "Title\n\ntext\n"},
      {"a lone angle bracket", "1 < 2", "1 < 2\n"},
      {"empty", "<html></html>", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool::HtmlToText(c.html), c.text);
  }
}

TEST(TerminalText, ControlsAreShown) {
  struct Case {
    const char *name;
    // A std::string because the NUL row holds a zero byte, at which a C string would end.
    std::string in;
    bool keepLines;
    const char *out;
  };
  const Case cases[] = {
      {"plain", "abc \xC3\xA9", true, "abc \xC3\xA9"},
      {"escape sequence", "\x1b]0;title\x07", true, "\\x1B]0;title\\x07"},
      {"DEL", "a\x7f", true, "a\\x7F"},
      {"C1 control",
       "a\xC2\x9B"
       "b",
       true, "a\\u009Bb"},
      {"bidi override",
       "abc\xE2\x80\xAE"
       "def",
       true, "abc\\u202Edef"},
      {"isolate", "\xE2\x81\xA6x\xE2\x81\xA9", true, "\\u2066x\\u2069"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       true, "a\\u2028b"},
      {"tab kept", "a\tb", true, "a\tb"},
      {"lines kept", "a\r\nb\rc\n", true, "a\nb\nc\n"},
      {"lines folded", "a\r\nb\nc", false, "a b c"},
      {"not UTF-8",
       "a\xFF"
       "b",
       true, "a\\xFFb"},
      {"NUL", std::string("a\0b", 3), true, "a\\x00b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool::TerminalSafe(c.in, c.keepLines), c.out);
  }
}

TEST(SafeName, NamesFromMessagesAreMadeSafe) {
  struct Case {
    const char *name;
    std::string in;
    const char *out;
  };
  // Controls and bidi marks vanish, but reserved characters and invalid bytes become an
  // underscore. The fallback is used when nothing usable is left, as after the slash of "dir/".
  const Case cases[] = {
      {"plain", "report.pdf", "report.pdf"},
      {"unicode kept", "r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {"directories dropped", "../../etc/passwd", "passwd"},
      {"windows directories", "C:\\Users\\x\\evil.exe", "evil.exe"},
      {"dot dot", "..", "fallback.bin"},
      {"hidden file", ".bashrc", "bashrc"},
      {"trailing dots and blanks", "name. . ", "name"},
      {"controls dropped", "a\x1b[31mb\n.txt", "a[31mb.txt"},
      {"bidi dropped", "evil\xE2\x80\xAEtxt.exe", "eviltxt.exe"},
      {"special characters", "a:b*c?.txt", "a_b_c_.txt"},
      {"not UTF-8", "caf\xE9.txt", "caf_.txt"},
      {"empty", "", "fallback.bin"},
      {"a slash at the end", "dir/", "fallback.bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool::SafeFileName(c.in, "fallback.bin"), c.out);
  }
  std::string longName = std::string(300, 'a') + ".pdf";
  std::string cut = tool::SafeFileName(longName, "x");
  // Of 304 bytes 200 stay: 196 times 'a' and the four of ".pdf", so the cut shortens the stem and
  // keeps the extension.
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_EQ(cut.substr(196), ".pdf");
}

TEST(SafeName, CreateNeverReplaces) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("mbox-safe-" + std::to_string(getpid()));
  // A leftover a.txt would shift every number expected below.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    std::string path, error;
    int fd = tool::CreateUniqueFile(dir.string(), "a.txt", &path, &error);
    ASSERT_GE(fd, 0) << error;
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);
    made.push_back(fs::path(path).filename().string());
  }
  EXPECT_EQ(made, (std::vector<std::string>{"a.txt", "a-1.txt", "a-2.txt"}));
  // The link's target does not exist, so a check that follows links would take the name as free.
  fs::create_symlink("/nonexistent-target", dir / "link");
  std::string path, error;
  int fd = tool::CreateUniqueFile(dir.string(), "link", &path, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(fs::path(path).filename().string(), "link-1");
  close(fd);
  fs::remove_all(dir);
}

}  // namespace
