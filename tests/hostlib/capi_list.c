/* A C99 program over libmboxfilter-host: prints the records of each mailbox named as JSON
 * Lines, field for field as `mboxfilter list --format json` prints them; with -c the count, with
 * -q only the number of records read (the interface's own cost, without printing). The tests
 * compare its output with the tool's; the benchmarks time it as the C interface's row. */
#include <stdio.h>
#include <string.h>

#include "mboxfilter_host.h"

/* A JSON string: ASCII as it is but for the quote, the backslash and control characters. The
 * library's texts are UTF-8 already, so other bytes go over unchanged. */
static void PutJson(const char *s, size_t n, FILE *out) {
  putc('"', out);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    switch (c) {
      case '"':
        fputs("\\\"", out);
        break;
      case '\\':
        fputs("\\\\", out);
        break;
      case '\n':
        fputs("\\n", out);
        break;
      case '\r':
        fputs("\\r", out);
        break;
      case '\t':
        fputs("\\t", out);
        break;
      default:
        if (c < 0x20) {
          fprintf(out, "\\u%04X", c);
        } else {
          putc(c, out);
        }
    }
  }
  putc('"', out);
}

static int ListOne(const char *path, int countOnly, int quiet) {
  mbx_box *box = NULL;
  int rc = mbx_open(path, NULL, &box);
  if (rc == MBX_OK && countOnly) {
    uint64_t count = 0;
    rc = mbx_count(box, &count);
    if (rc == MBX_OK) printf("%llu\n", (unsigned long long)count);
  }
  uint64_t records = 0;
  while (rc == MBX_OK && !countOnly) {
    mbx_record rec[512];
    size_t n = 0;
    rc = mbx_next(box, rec, sizeof rec / sizeof rec[0], &n);
    if (rc != MBX_OK || n == 0) break;
    records += n;
    for (size_t i = 0; i < n && !quiet; i++) {
      fputs("{\"file\":", stdout);
      PutJson(path, strlen(path), stdout);
      printf(",\"number\":%llu,\"offset\":%llu,\"end\":%llu,\"subject\":",
             (unsigned long long)rec[i].number, (unsigned long long)rec[i].offset,
             (unsigned long long)rec[i].end);
      PutJson(rec[i].subject, rec[i].subject_size, stdout);
      fputs(",\"from\":", stdout);
      PutJson(rec[i].from, rec[i].from_size, stdout);
      fputs(",\"date\":", stdout);
      PutJson(rec[i].date, rec[i].date_size, stdout);
      fputs("}\n", stdout);
    }
  }
  if (rc == MBX_OK && quiet) printf("%llu\n", (unsigned long long)records);
  if (rc != MBX_OK) fprintf(stderr, "capi_list: %s (%s)\n", mbx_errmsg(box), mbx_strerror(rc));
  mbx_close(box);
  return rc == MBX_OK ? 0 : 1;
}

int main(int argc, char **argv) {
  int countOnly = argc > 1 && strcmp(argv[1], "-c") == 0;
  int quiet = argc > 1 && strcmp(argv[1], "-q") == 0;
  int status = 0;
  for (int i = 1 + countOnly + quiet; i < argc; i++) status |= ListOne(argv[i], countOnly, quiet);
  return status;
}
