/* serve: the checks every request passes (token, Host, loopback addresses), download names,
 * HTML parts made fit to show, the search words, and the built tool run as a server on a small
 * mailbox the test writes, asked over HTTP for what it must refuse and what it must send. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"
#include "tool/serve_checks.h"
#include "tool/serve_html.h"
#include "tool/serve_search.h"

namespace {

// ---------------------------------------------------------------- request checks

TEST(ServeChecks, TokenMatchesOnlyTheWholeToken) {
  // The wrong tokens differ at the last character, at the first, or by one character of length. A
  // comparison that stopped at the shorter of the two would let "0123456789abcde" and
  // "0123456789abcdef0" through.
  const std::string token = "0123456789abcdef";
  struct Case {
    const char *given;
    bool matches;
  } cases[] = {
      {"0123456789abcdef", true},
      {"0123456789abcdee", false},
      {"0123456789abcde", false},
      {"0123456789abcdef0", false},
      {"", false},
      {"1123456789abcdef", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(tool::TokenMatches(c.given, token), c.matches);
  }
  // An empty token admits nothing, not even an empty one.
  EXPECT_FALSE(tool::TokenMatches("", ""));
}

/* A rebound DNS name reaches the server with that name in Host: only addresses and localhost
 * may pass, and only with the server's port. */
TEST(ServeChecks, HostMustNameThisServer) {
  struct Case {
    const char *host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8123", true},
      {"localhost:8123", true},
      {"LocalHost:8123", true},
      {"[::1]:8123", true},
      {"127.0.0.2:8123", true},
      {"127.0.0.1:8124", false},
      {"127.0.0.1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:8123:1", false},
      {"evil.example:8123", false},
      {"localhost.evil.example:8123", false},
      {"127.0.0.1.nip.io:8123", false},
      {"[::1]", false},
      {"[::1]8123", false},
      {"[evil]:8123", false},
      {"", false},
      {":8123", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(tool::HostAllowed(c.host, 8123), c.allowed);
  }
  // Browsers leave the port out of Host when it is 80, HTTP's default, so here the bare name has
  // to pass.
  EXPECT_TRUE(tool::HostAllowed("localhost", 80));
}

TEST(ServeChecks, LoopbackAddresses) {
  struct Case {
    const char *address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},  {"127.255.0.9", true}, {"::1", true},       {"localhost", true},
      {"0.0.0.0", false},   {"::", false},         {"10.0.0.1", false}, {"192.168.1.2", false},
      {"128.0.0.1", false}, {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(tool::IsLoopbackAddress(c.address), c.loopback);
  }
}

/* A name is a sender's word: directory parts, quotes and controls must not reach the browser's
 * save dialog. */
TEST(ServeChecks, AttachmentDispositionNamesAreSafe) {
  // Both forms of the name are checked. The plain one is ASCII, with an underscore for each byte
  // outside it: é is two bytes in UTF-8, hence "caf__.txt". The starred one keeps those bytes as
  // %C3%A9. Line breaks are dropped, so a name cannot begin a header of its own, and a name with
  // nothing usable left, such as "..", gives way to the second argument.
  struct Case {
    const char *name, *expected;
  } cases[] = {
      {"report.pdf", "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
      {"../../etc/passwd", "attachment; filename=\"passwd\"; filename*=UTF-8''passwd"},
      {"..\\..\\boot.ini", "attachment; filename=\"boot.ini\"; filename*=UTF-8''boot.ini"},
      {"a\"b.txt", "attachment; filename=\"a_b.txt\"; filename*=UTF-8''a_b.txt"},
      {"line\r\nSet-Cookie: x",
       "attachment; filename=\"lineSet-Cookie_ x\"; "
       "filename*=UTF-8''lineSet-Cookie_%20x"},
      {"caf\xC3\xA9.txt", "attachment; filename=\"caf__.txt\"; filename*=UTF-8''caf%C3%A9.txt"},
      {"", "attachment; filename=\"part-2.bin\"; filename*=UTF-8''part-2.bin"},
      {"..", "attachment; filename=\"part-2.bin\"; filename*=UTF-8''part-2.bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool::AttachmentDisposition(c.name, "part-2.bin"), c.expected);
  }
}

TEST(ServeChecks, TokensAreLongAndDiffer) {
  std::string a, b;
  ASSERT_TRUE(tool::NewToken(&a));
  ASSERT_TRUE(tool::NewToken(&b));
  // Sixty-four hex digits have room for 256 bits, so two equal tokens would point to a broken
  // source rather than to chance. ServedMailbox::Serve expects the same length.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// ---------------------------------------------------------------- HTML made fit to show

/* Each row: a piece of a message's HTML, what the shown HTML must hold and what it must not.
 * Every active or fetching thing a message can hold is here once. */
TEST(ServeHtml, ActiveContentAndRemoteFetchesAreTakenOut) {
  // Kept and gone are plain substrings looked for in the whole result, including the page put
  // around the fragment. A word added to gone must therefore not occur in that surrounding page
  // either. "@import" can be listed as gone beside a kept "@x-import" because the longer word does
  // not contain it.
  struct Case {
    const char *name, *html;
    std::vector<const char *> kept, gone;
    // Counts just the images replaced by a note. Other remote addresses, in styles, links or a
    // refresh, are taken out without being counted, so their rows say 0.
    int remote;
  } cases[] = {
      {"script",
       "<p>a</p><script>alert(1)</script><p>b</p>",
       {"<p>a</p>", "<p>b</p>"},
       {"script", "alert"},
       0},
      {"script with a tricky end",
       "<script>x='</scrip>'</script >after",
       {"after"},
       {"script", "x="},
       0},
      {"handlers",
       "<body onload=\"f()\"><div ONclick='g()' id=d>x</div>",
       {"<div id=\"d\">"},
       {"onload", "onclick", "f()", "g()"},
       0},
      {"remote image",
       "<img src=\"http://t.example/p.gif\" alt=\"logo\" width=1>",
       {"Remote image not loaded: logo", "http://t.example/p.gif"},
       {"<img"},
       1},
      {"protocol-relative image",
       "<img src=//t.example/p.gif>",
       {"Remote image not loaded"},
       {"<img"},
       1},
      {"data image",
       "<img src=\"data:image/png;base64,AAAA\">",
       {"<img src=\"data:image/png;base64,AAAA\">"},
       {"Remote"},
       0},
      {"srcset",
       "<img src=\"data:image/png;base64,AA\" srcset=\"http://t.example/2x.png 2x\">",
       {"data:image/png"},
       {"srcset", "2x.png"},
       0},
      {"refresh",
       "<meta http-equiv=\"refresh\" content=\"0;url=http://t.example/\">x",
       {"x"},
       {"refresh", "t.example"},
       0},
      {"base and link",
       "<base href=\"http://t.example/\"><link rel=stylesheet href=s.css>x",
       {"x"},
       {"t.example", "s.css"},
       0},
      {"style url",
       "<div style=\"background:url('http://t.example/b.png') red\">x</div>",
       {"background:none red"},
       {"t.example"},
       0},
      {"style element",
       "<style>@import 'http://t.example/a.css'; p{background:url(x.png)}</style>",
       {"@x-import", "background:none"},
       {"url(x.png)", "@import"},
       0},
      {"background attribute",
       "<table background=\"http://t.example/bg.png\">",
       {"<table>"},
       {"t.example"},
       0},
      {"svg image",
       "<svg><image href=\"http://t.example/s.png\"/></svg>",
       {"<svg>", "<image"},
       {"t.example"},
       0},
      {"object and iframe",
       "<object data=\"http://t.example/o\"></object><iframe src=x></iframe>y",
       {"y"},
       {"object", "iframe", "t.example"},
       0},
      {"javascript link",
       "<a href=\"jav&#97;script:alert(1)\">x</a><a href=\"http://ok/\">y</a>",
       {"<a>x</a>", "<a href=\"http://ok/\">y</a>"},
       {"script"},
       0},
      {"comment", "<!-- <img src=http://t.example/c.gif> -->z", {"z"}, {"t.example"}, 0},
      {"text that looks like a tag",
       "1 < 2 and 3 <b>bold</b>",
       {"1 &lt; 2 and 3 <b>bold</b>"},
       {},
       0},
  };
  // Some rows depend on reading HTML as a browser does. "</scrip>" does not end a script but
  // "</script >" does, and "jav&#97;script:" must have its character reference decoded before the
  // scheme is judged, since &#97; is the letter a.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Beginning at -1 shows that the count is written even when it is 0.
    int remote = -1;
    std::string shown = tool::ShowableHtml(c.html, {}, &remote);
    for (const char *k : c.kept) EXPECT_NE(shown.find(k), std::string::npos) << k << "\n" << shown;
    for (const char *g : c.gone) EXPECT_EQ(shown.find(g), std::string::npos) << g << "\n" << shown;
    EXPECT_EQ(remote, c.remote);
    // The input rows are fragments, yet each result is a full page: the 15 characters compared are
    // exactly the doctype.
    EXPECT_EQ(shown.compare(0, 15, "<!DOCTYPE html>"), 0);
  }
}

TEST(ServeHtml, CidImagesBecomeDataAddresses) {
  // The length 4 takes in the byte 0x89 and the letters PNG. In base64 these four bytes are
  // "iVBORw==", which is what the data: address below must carry, along with the part's own type.
  std::vector<tool::InlinePart> parts = {{"logo@example", "image/png", std::string("\x89PNG", 4)}};
  int remote = -1;
  std::string shown =
      tool::ShowableHtml("<img src=\"cid:logo@example\"><img src=\"cid:other\">", parts, &remote);
  EXPECT_NE(shown.find("<img src=\"data:image/png;base64,iVBORw==\">"), std::string::npos) << shown;
  EXPECT_EQ(remote, 1);  // the cid: that names no part of the message
}

TEST(ServeHtml, EscapeWritesReferences) {
  // Both kinds of quote are escaped, so the result can also stand inside an attribute. The & of a
  // reference just written must not be escaped again: "<" gives "&lt;", never "&amp;lt;".
  EXPECT_EQ(tool::HtmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

// ---------------------------------------------------------------- search words

TEST(ServeSearch, WordsAndTheirFields) {
  // Dates and labels narrow the search without becoming words, so the row with FROM:, Since:,
  // until: and label: yields a single "f". Field names are taken in either case, and a quoted
  // phrase counts as one word.
  struct Case {
    const char *text;
    bool body;
    const char *fields; /* one letter per word: a(ny) f(rom) s(ubject) b(ody); B: also body */
    const char *problem;
  } cases[] = {
      {"", false, "", ""},
      {"alice report", false, "aa", ""},
      {"alice", true, "B", ""},
      {"from:alice subject:\"weekly report\" body:invoice", false, "fsb", ""},
      {"FROM:alice Since:2024-01-01 until:2024-02-01T12:00 label:Inbox", false, "f", ""},
      {"since:yesterday", false, "", "since: needs a date"},
      {"until:2024-13-01", false, "", "until: needs a date"},
      {"from:(", false, "", "bad regular expression '('"},
      {"body:[", false, "", "bad regular expression '['"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    tool::ServeQuery q;
    q.text = c.text;
    q.body = c.body;
    tool::ServeSearch search;
    std::string problem;
    bool ok = tool::ParseServeSearch(q, &search, &problem);
    // The problem is only searched for its text, so more may stand around it. After a failure the
    // search is not looked at, as nothing is promised about what it holds.
    if (*c.problem != '\0') {
      EXPECT_FALSE(ok);
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      continue;
    }
    ASSERT_TRUE(ok) << problem;
    std::string fields;
    for (const tool::ServeSearch::Word &w : search.words) {
      // The letters are indexed by the field's enum value, so their order must follow the enum:
      // any, from, subject, body. Reordering the enum or adding a field means changing this
      // string.
      const char *letters = "afsb";
      char letter = letters[w.field];
      fields.push_back(w.field == tool::ServeSearch::Word::ANY && w.body ? 'B' : letter);
    }
    EXPECT_EQ(fields, c.fields);
  }
  tool::ServeQuery q;
  // The later bound is written first on purpose. If the last one given simply won, since would be
  // 1706745600, the beginning of February, instead of 1709251200, which is 2024-03-01 at 00:00
  // UTC.
  q.text = "since:2024-03-01 since:2024-02-01 label:Work";
  q.label = "Inbox";
  tool::ServeSearch search;
  std::string problem;
  ASSERT_TRUE(tool::ParseServeSearch(q, &search, &problem));
  EXPECT_TRUE(search.hasSince);
  EXPECT_EQ(search.since, 1709251200);  // the later bound of the two
  // The label from the query's own field comes before those written in the text.
  EXPECT_EQ(search.labels, (std::vector<std::string>{"Inbox", "Work"}));
}

// ---------------------------------------------------------------- the tool as a server

const char kMailbox[] =
    "From alice@example.com Mon Jan  6 09:15:00 2025\n"
    "From: Alice Example <alice@example.com>\n"
    "Subject: Plain one\n"
    "Date: Mon, 06 Jan 2025 09:15:00 +0000\n"
    "X-Gmail-Labels: Inbox,Work\n"
    "\n"
    "Hello from the first message.\n"
    "\n"
    "From bob@example.com Tue Jan  7 10:00:00 2025\n"
    "From: Bob <bob@example.com>\n"
    "Subject: With an attachment\n"
    "Date: Tue, 07 Jan 2025 10:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "See the file.\n"
    "--b\n"
    "Content-Type: text/plain; name=\"../../secret\\\"name.txt\"\n"
    "Content-Disposition: attachment; filename=\"../../secret\\\"name.txt\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "aGVsbG8gd29ybGQ=\n"
    "--b--\n"
    "\n"
    "From carol@example.com Wed Jan  8 11:00:00 2025\n"
    "From: Carol <carol@example.com>\n"
    "Subject: HTML only\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Hi <img src=\"http://tracker.example/p.gif\"><script>alert(1)</script></p>\n";

/* The first line the server writes: its address. Empty when the tool ended before it. */
std::string AddressLine(int outFd) {
  // Reading one byte at a time stops exactly after the newline. A larger read could swallow later
  // output, which Collect is to get from the same descriptor when the server is stopped.
  std::string line;
  char c;
  while (read(outFd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

/* The tool serving the test's mailbox, started with the options given; stopped with SIGTERM
 * at the end, when it must exit 0. */
class ServedMailbox : public toolrun::Tool {
 protected:
  void SetUp() override {
    toolrun::Tool::SetUp();
    // A failed assertion in the base SetUp only returns from that function, so the failure has to
    // be looked for here before a server is started.
    if (HasFatalFailure()) return;
    toolrun::WriteFile(dir_ / "box.mbox", kMailbox);
    Serve({});
  }

  // SetUp calls this with no options, and a test may call it again to replace the server with one
  // started differently. The fixture keeps track of one process, so the running one is stopped
  // first. The assertions here end only this function: after a failure the calling test goes on,
  // marked as failed.
  void Serve(std::vector<std::string> options, std::vector<std::string> env = {}) {
    Stop();
    toolrun::RunPlan plan;
    plan.args = {"serve", dir_ / "box.mbox"};
    plan.args.insert(plan.args.end(), options.begin(), options.end());
    plan.env = std::move(env);
    pid_ = toolrun::Start(plan, &in_, &out_, &err_);
    ASSERT_GT(pid_, 0);
    address_ = AddressLine(out_);
    size_t colon = address_.rfind(':'), slash = address_.find('/', colon);
    ASSERT_NE(address_.find("/?token="), std::string::npos) << address_;
    port_ = std::stoi(address_.substr(colon + 1, slash - colon - 1));
    // Six is the length of "token="; the token runs to the end of the line.
    token_ = address_.substr(address_.find("token=") + 6);
    ASSERT_EQ(token_.size(), 64u);
  }

  // Does nothing when no server runs, so Serve, a test and TearDown may each call it. Setting pid_
  // to -1 matters: the number of a process already collected may be given to another one, which a
  // second call would then signal.
  void Stop() {
    if (pid_ <= 0) return;
    // The signal must come before Collect, which reports the exit status and so needs the process
    // to end; a server does not end by itself.
    kill(pid_, SIGTERM);
    result_ = toolrun::Collect(pid_, "", in_, out_, err_);
    pid_ = -1;
    EXPECT_EQ(result_.status, 0) << result_.err;
  }

  // GoogleTest runs this even when SetUp or the test failed fatally, so a failed test does not
  // leave its server behind.
  void TearDown() override { Stop(); }

  /* GET path with the token's cookie (or none), and the Host header given (or the right one). */
  httplib::Result Get(const std::string &path, bool withToken = true, const char *host = nullptr,
                      const char *address = "127.0.0.1") {
    httplib::Client client(address, port_);
    httplib::Headers headers;
    // The cookie's name includes the port because browsers do not keep cookies apart by port: two
    // servers on one host would otherwise overwrite each other's token.
    if (withToken) headers.emplace("Cookie", "mboxfilter-" + std::to_string(port_) + "=" + token_);
    // An IPv6 address needs brackets in Host, or its colons could not be told from the one before
    // the port. The string is declared outside the condition because host may point into it until
    // the header is added.
    std::string ipv6Host = "[" + std::string(address) + "]:" + std::to_string(port_);
    if (host == nullptr && strchr(address, ':') != nullptr) host = ipv6Host.c_str();
    if (host != nullptr) headers.emplace("Host", host);
    // Without a connection the result is false and has no response to read, so callers check it
    // before they look at the status.
    return client.Get(path, headers);
  }

  /* The scan runs in the background: wait for it to have seen every message. */
  void WaitForScan() {
    // Tries 500 times with 10 ms between, so it gives up after about five seconds plus the time of
    // the requests. A request that fails counts as not ready yet. Tests that look at messages call
    // this first, or they could see a list still being filled.
    for (int i = 0; i < 500; ++i) {
      auto r = Get("/api/files");
      if (r && r->body.find("\"scanning\":false") != std::string::npos) return;
      usleep(10000);
    }
    FAIL() << "the scan did not end";
  }

  toolrun::TempDir dir_;
  // At -1 no server is running; Stop relies on this.
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  toolrun::Result result_;
  std::string address_;
  // Read from the address line, as is the token, and replaced on each call of Serve. A test that
  // needs the old port afterwards must copy it first.
  int port_ = 0;
  std::string token_;
};

TEST_F(ServedMailbox, RefusesRequestsWithoutTokenOrWithAnotherHost) {
  // "/nothing" is refused with 403 and not 404: the checks come before the path is looked up, so a
  // caller without the token cannot learn which paths exist.
  for (const char *path : {"/", "/app.js", "/api/files", "/api/files/0/messages/0", "/nothing"}) {
    SCOPED_TRACE(path);
    auto r = Get(path, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    auto wrongHost = Get(path, true, "rebound.example.com");
    ASSERT_TRUE(wrongHost);
    EXPECT_EQ(wrongHost->status, 403);
  }
  // This token has the right length and only the wrong digits, and it comes in the address instead
  // of the cookie.
  auto wrongToken = Get("/api/files?token=" + std::string(64, '0'), false);
  ASSERT_TRUE(wrongToken);
  EXPECT_EQ(wrongToken->status, 403);
  // The first visit carries the token in the address and trades it for a cookie. The client does
  // not follow redirects unless told to, so the 303 itself can be seen here. HttpOnly keeps
  // scripts in a page from reading the cookie.
  auto first = Get("/?token=" + token_, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_NE(first->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
}

TEST_F(ServedMailbox, ServesTheListAndTheMessages) {
  WaitForScan();
  auto page = Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  // Two rows are asked for, yet the total must still be 3, the number of matches and not of rows
  // sent. Message 2 has no Date header; it comes first because its envelope line says Jan 8, the
  // latest of the three.
  auto records = Get("/api/files/0/records?sort=date&order=desc&count=2");
  ASSERT_TRUE(records);
  EXPECT_EQ(records->status, 200);
  EXPECT_NE(records->body.find("\"total\":3,\"complete\":true"), std::string::npos)
      << records->body;
  EXPECT_NE(records->body.find("\"rows\":[{\"n\":2,"), std::string::npos) << records->body;
  auto labels = Get("/api/files/0/labels");
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->body,
            "{\"labels\":[{\"name\":\"Inbox\",\"count\":1},{\"name\":\"Work\",\"count\":1}]}");
  auto search = Get("/api/files/0/records?q=from:bob");
  ASSERT_TRUE(search);
  EXPECT_NE(search->body.find("\"total\":1,"), std::string::npos) << search->body;
  // An expression that cannot be compiled is the caller's mistake and is answered with 400.
  auto bad = Get("/api/files/0/records?q=from:(");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  auto message = Get("/api/files/0/messages/0");
  ASSERT_TRUE(message);
  // The body is JSON, so the line break is looked for as a backslash and an n, not as a newline.
  EXPECT_NE(message->body.find("\"text\":\"Hello from the first message.\\n"), std::string::npos)
      << message->body;
}

TEST_F(ServedMailbox, PartsDownloadAsAttachmentsUnderSafeNames) {
  WaitForScan();
  // Messages count from 0 but parts from 1: in message 1 the multipart container is part 1, the
  // text part 2 and the attachment part 3.
  auto part = Get("/api/files/0/messages/1/parts/3");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 200);
  EXPECT_EQ(part->body, "hello world");
  // The part calls itself text/plain, but that is the sender's claim. A neutral type, with
  // nosniff, keeps the browser from choosing to display it.
  EXPECT_EQ(part->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(part->get_header_value("X-Content-Type-Options"), "nosniff");
  // The backslash in the mailbox only quotes the quote mark. It has to be undone before
  // directories are cut off, or it would pass for a separator and leave just "name.txt".
  EXPECT_EQ(part->get_header_value("Content-Disposition"),
            "attachment; filename=\"secret_name.txt\"; filename*=UTF-8''secret_name.txt");
  auto raw = Get("/api/files/0/messages/0/raw");
  ASSERT_TRUE(raw);
  // The raw message begins with its 39-character From: header; the mailbox's own "From " line
  // before it is not sent.
  EXPECT_EQ(raw->body.compare(0, 39, "From: Alice Example <alice@example.com>"), 0) << raw->body;
}

TEST_F(ServedMailbox, HtmlComesWithItsPolicyAndWithoutActiveContent) {
  WaitForScan();
  auto html = Get("/api/files/0/messages/2/html/1");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 200);
  const std::string policy = "default-src 'none'; img-src data: cid:; style-src 'unsafe-inline'";
  // Only the beginning is compared, so further directives may follow these.
  EXPECT_EQ(html->get_header_value("Content-Security-Policy").substr(0, policy.size()), policy);
  EXPECT_EQ(html->body.find("<script"), std::string::npos);
  EXPECT_EQ(html->body.find("<img"), std::string::npos);
  EXPECT_NE(html->body.find("Remote image not loaded"), std::string::npos);
}

/* What does not exist is 404: never a crash, never a file the command line did not name. */
TEST_F(ServedMailbox, WhatDoesNotExistIsNotFound) {
  WaitForScan();
  // Message 3 is one past the last, and part 1 of message 1 is a container with nothing to
  // download. 18446744073709551617 is 2^64 + 1 and 2147483648 is 2^31, which do not fit in 64 bits
  // and in a signed 32-bit int: a number that wrapped around could name something else.
  for (const char *path :
       {"/api/files/1/records", "/api/files/18446744073709551617/records",
        "/api/files/0/messages/3", "/api/files/0/messages/99999999999999999999999",
        "/api/files/0/messages/1/parts/4", "/api/files/0/messages/1/parts/0",
        "/api/files/0/messages/1/parts/1", "/api/files/0/messages/1/parts/2147483648",
        "/api/files/0/messages/0/html/1", "/api/files/0/messages/-1", "/etc/passwd",
        "/api/files/0/../../../etc/passwd",
        "/api/files/0/messages/1/parts/3/../../../../../etc/passwd", "/index.html"}) {
    SCOPED_TRACE(path);
    auto r = Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
  }
  // One more request shows that the server outlived all of these.
  auto alive = Get("/api/files");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
}

TEST_F(ServedMailbox, ListensOnIpv6LoopbackToo) {
  // SetUp gave no --listen, so the default must answer on both loopback addresses, under the same
  // port.
  auto r = Get("/api/files", true, nullptr, "::1");
  ASSERT_TRUE(r) << "nothing answers on [::1]:" << port_;
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServedMailbox, ListenTakesAnAddressAndPortAPortNotShared) {
  Serve({"--listen", "::1"});
  EXPECT_EQ(address_.compare(0, 12, "http://[::1]"), 0) << address_;
  auto r = Get("/api/files", true, nullptr, "::1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(Get("/api/files"));  // nothing listens on 127.0.0.1 now
  // The port is kept because the next Serve overwrites port_. The new server must get it at once,
  // even if closed connections of the old one still linger in the system.
  int taken = port_;
  Stop();
  Serve({"--port", std::to_string(taken)});
  EXPECT_EQ(port_, taken);
  // A port in use is an error, never a port shared with the server there.
  toolrun::Result second =
      toolrun::RunTool({"serve", "--port", std::to_string(taken), dir_ / "box.mbox"});
  // Status 1 is for a failure while running; wrong usage ends with 2, as the ServeUsage rows show.
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1 port " + std::to_string(taken)),
            std::string::npos)
      << second.err;
}

/* --open starts xdg-open (here a stand-in on PATH) on a private page that sends the browser on:
 * the token is in that page, not on the command line. */
TEST_F(ServedMailbox, OpenStartsTheBrowserThroughAPrivatePage) {
  std::string bin = dir_ / "bin";
  mkdir(bin.c_str(), 0755);
  std::string seen = dir_ / "seen";
  // The script records its argument, the mode of that file and its content. It writes to another
  // name and renames at the end, so the polling loop below finds either nothing or the whole
  // record.
  toolrun::WriteFile(bin + "/xdg-open",
                     "#!/bin/sh\n{ echo \"$@\"; stat -c %a \"$1\"; cat \"$1\"; } > " + seen +
                         ".tmp && mv " + seen + ".tmp " + seen + "\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  // The test's directory comes first on PATH so that its xdg-open is the one found; the others
  // supply stat, cat and mv to the script.
  Serve({"--open"}, {"PATH=" + bin + ":/usr/bin:/bin"});
  std::string got;
  for (int i = 0; i < 500 && (got = toolrun::ReadFile(seen)).empty(); ++i) usleep(10000);
  size_t nl = got.find('\n');
  ASSERT_NE(nl, std::string::npos) << got;
  std::string argument = got.substr(0, nl);
  // Other users of the machine can often read a process's arguments, so the token must not be
  // there. The page that does hold it has mode 600, readable by its owner alone.
  EXPECT_EQ(argument.find(token_), std::string::npos) << argument;
  EXPECT_EQ(got.compare(nl + 1, 4, "600\n"), 0) << got;
  EXPECT_NE(got.find("url=" + address_ + "\""), std::string::npos) << got;
  // Stopping here rather than in TearDown lets the test check that the page went away with the
  // server.
  Stop();
  EXPECT_FALSE(std::filesystem::exists(argument)) << "the page outlived the server";
}

// Uses the tool's fixture without ServedMailbox, since none of these runs may get as far as
// serving.
class ServeUsage : public toolrun::Tool {};

TEST_F(ServeUsage, OperandAndOptionErrors) {
  toolrun::TempDir dir;
  toolrun::WriteFile(dir / "box.mbox", kMailbox);
  // Mistakes on the command line give 2, and a mailbox that does not exist gives 1. Port 65536 is
  // one past the highest, and "localhost" is refused by --listen because it is a name, not a
  // numeric address.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *message;
  } cases[] = {
      {{"serve"}, 2, "no mailbox named"},
      {{"serve", "--port", "65536", dir / "box.mbox"}, 2, "--port needs a port number"},
      {{"serve", "--port"}, 2, "--port needs a port number"},
      {{"serve", "--listen", "localhost", dir / "box.mbox"}, 2, "--listen needs a numeric"},
      {{"serve", dir / "missing.mbox"}, 1, "missing.mbox"},
      {{"list", "--open", dir / "box.mbox"}, 2, "unknown option '--open' for list"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    toolrun::Result r = toolrun::RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Errors go to standard error alone: whoever reads the first line of output expects the
    // server's address there.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
