/* gen_bench_mailbox: writes a benchmark mailbox of a given size to a file or standard output.
 *   gen_bench_mailbox --size 1G [--seed N] [--crlf] [--quote-from] [-o FILE] */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/mailbox_gen.h"

namespace {

// Reads a decimal number, one optional binary unit and an optional "i" and "B": "1G", "1GB" and
// "1GiB" all give 1073741824. On failure it returns false and leaves bytes untouched.
bool ParseSize(const char *text, uint64_t &bytes) {
  char *end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  // errno catches a number too large for the type, and the pointer test catches text without
  // digits.
  if (errno != 0 || end == text) return false;
  uint64_t scale = 1;
  if (*end == 'K' || *end == 'k')
    scale = 1024, ++end;
  else if (*end == 'M' || *end == 'm')
    scale = 1024 * 1024, ++end;
  else if (*end == 'G' || *end == 'g')
    scale = 1024ull * 1024 * 1024, ++end;
  if (*end == 'i') ++end;
  if (*end == 'B') ++end;
  if (*end != '\0') return false;
  bytes = uint64_t(value) * scale;
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: gen_bench_mailbox --size N[K|M|G] [--seed N] [--crlf] [--quote-from] "
               "[-o FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t bytes = 0;
  mboxbench::GenOptions options;
  const char *path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    // An option that needs a value but comes last fails the i + 1 test, falls through the chain
    // and ends in the usage message.
    if (std::strcmp(arg, "--size") == 0 && i + 1 < argc) {
      if (!ParseSize(argv[++i], bytes)) return Usage();
    } else if (std::strcmp(arg, "--seed") == 0 && i + 1 < argc) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(arg, "--crlf") == 0) {
      options.crlf = true;
    } else if (std::strcmp(arg, "--quote-from") == 0) {
      options.quoteFrom = true;
    } else if (std::strcmp(arg, "-o") == 0 && i + 1 < argc) {
      path = argv[++i];
    } else {
      return Usage();
    }
  }
  // Covers both a missing --size and an explicit zero.
  if (bytes == 0) return Usage();

  std::FILE *out = stdout;
  std::string temp;
  if (path != nullptr) {
    // The data goes to a temporary name and is renamed only after a successful close, so path
    // never shows a half-written mailbox.
    temp = std::string(path) + ".tmp";
    out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "gen_bench_mailbox: %s: %s\n", temp.c_str(), std::strerror(errno));
      return 1;
    }
  }

  // Messages are made into a chunk of a few MiB and written out whole, so 1 GiB needs only a
  // few MiB of memory.
  mboxbench::MailboxGenerator generator(options);
  std::string chunk;
  chunk.reserve(8u << 20);
  uint64_t written = 0, bodyFromLines = 0, encodedSubjects = 0, attachments = 0;
  while (written < bytes) {
    chunk.clear();
    // Both limits are tested between messages, so no message is cut. The output ends with the
    // first message that reaches the requested size and is usually a little larger than asked.
    while (chunk.size() < (4u << 20) && written + chunk.size() < bytes) {
      mboxbench::MessageStats stats = generator.AppendMessage(chunk);
      bodyFromLines += stats.bodyFromLines;
      encodedSubjects += stats.encodedSubject;
      attachments += stats.attachment;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
      std::fprintf(stderr, "gen_bench_mailbox: write failed: %s\n", std::strerror(errno));
      return 1;
    }
    written += chunk.size();
  }
  if (path != nullptr) {
    // fclose writes out what stdio still buffers, so a full disk may show only here. The short
    // circuit then skips the rename.
    if (std::fclose(out) != 0 || std::rename(temp.c_str(), path) != 0) {
      std::fprintf(stderr, "gen_bench_mailbox: %s: %s\n", path, std::strerror(errno));
      return 1;
    }
  } else if (std::fflush(out) != 0) {
    return 1;
  }
  // The summary goes to standard error because standard output may be carrying the mailbox itself.
  std::fprintf(stderr,
               "gen_bench_mailbox: %llu bytes, %llu messages, %llu encoded subjects, %llu with "
               "attachments, %llu unquoted body From lines\n",
               (unsigned long long)written, (unsigned long long)generator.Messages(),
               (unsigned long long)encodedSubjects, (unsigned long long)attachments,
               (unsigned long long)bodyFromLines);
  return 0;
}
