/* Small messages the reading tests share: each shows one MIME shape a mail reader meets. */
#ifndef MBOX_TESTS_TOOL_MIME_FIXTURES_H
#define MBOX_TESTS_TOOL_MIME_FIXTURES_H

namespace fixtures {

/* text/plain and text/html of the same text, the plain one in ISO-8859-1 quoted-printable. */
const char kAlternative[] =
    "From: =?UTF-8?Q?Jos=C3=A9?= <jose@example.org>\n"
    "To: team@example.net\n"
    "Subject: Alternative\n"
    "Date: Tue, 05 Mar 2024 10:00:00 +0100\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Caf=E9 at noon.\n"
    "--alt\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Caf\xC3\xA9 at <b>noon</b>.</p>\n"
    "--alt--\n";

/* A text and a base64 attachment whose name is written the RFC 2231 way. */
const char kAttachment[] =
    "From: alice@example.com\n"
    "To: bob@example.com\n"
    "Subject: Report attached\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"mix\"\n"
    "\n"
    "--mix\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "See the report.\n"
    "--mix\n"
    "Content-Type: application/pdf\n"
    "Content-Disposition: attachment;\n"
    " filename*=UTF-8''na%C3%AFve%20r%C3%A9sum%C3%A9.pdf\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQKaGVsbG8K\n"
    "--mix--\n";

/* Only HTML, with a link, a list and an entity. */
const char kHtmlOnly[] =
    "From: news@example.com\n"
    "Subject: Newsletter\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<html><head><style>p{color:red}</style></head><body>\n"
    "<h1>News</h1><p>Read <a href=\"https://example.com/x\">this</a> &amp; more.</p>\n"
    "<ul><li>one</li><li>two</li></ul></body></html>\n";

/* A multipart whose declared boundary never appears. */
const char kBroken[] =
    "From: broken@example.com\n"
    "Subject: Broken\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"declared\"\n"
    "\n"
    "--other\n"
    "Content-Type: text/plain\n"
    "\n"
    "the text is still here\n"
    "--other--\n";

}  // namespace fixtures

#endif
