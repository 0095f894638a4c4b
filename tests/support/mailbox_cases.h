/* Mailboxes for differential tests: generated ones in every line-end and separator style, and
 * files made to mislead a scan that starts in the middle (Content-Length bodies over separator
 * lines, header blocks that run into "From " lines, lines whose reading depends on how far the
 * text buffers grew earlier in the file). */
#ifndef MBOX_TESTS_SUPPORT_MAILBOX_CASES_H
#define MBOX_TESTS_SUPPORT_MAILBOX_CASES_H

#include <cstdint>
#include <string>
#include <vector>

struct MailboxCase {
  std::string name;
  std::string bytes;
};

enum LineEnd { LINE_END_LF, LINE_END_CRLF, LINE_END_CR };

struct GenerateOptions {
  uint64_t seed = 1;
  unsigned messages = 40;
  LineEnd lineEnd = LINE_END_LF;
  bool dashFrom = false;     /* "From - date" separators */
  bool quoteFrom = true;     /* body lines that begin "From " are written ">From " */
  bool longHeaders = true;   /* now and then a Subject, From or Date line of hundreds of bytes */
  bool contentLength = true; /* now and then a Content-Length, right or wrong */
  size_t bodyBytes = 600;    /* about this much body per message */
};

/* A mailbox from a deterministic generator. */
std::string GenerateMailbox(const GenerateOptions &options);

/* Generated mailboxes of a few kinds, then every crafted case. */
std::vector<MailboxCase> DifferentialCases();

/* The crafted cases alone. */
std::vector<MailboxCase> CraftedCases();

/* The files of the shared corpus beside the repository (../shared/corpus), when it is there. */
std::vector<MailboxCase> CorpusCases();

#endif
