/* mboxfilter_host.h: the records of a Unix mailbox as the mbox filter reads them, for any program
 * and any language, through libmboxfilter-host. The library is the filter's host: it loads
 * libmboxfilter.so, gives it the host services, drives one filter instance per open mailbox, and
 * turns the filter's output-routine calls into plain records with their text in UTF-8.
 *
 *   mbx_box *box;
 *   if (mbx_open("inbox.mbox", NULL, &box) != MBX_OK) {
 *     fprintf(stderr, "%s\n", mbx_errmsg(box));   (box may be NULL: mbx_errmsg copes)
 *     mbx_close(box);
 *     return 1;
 *   }
 *   mbx_record rec[256];
 *   size_t n;
 *   while (mbx_next(box, rec, 256, &n) == MBX_OK && n > 0)
 *     for (size_t i = 0; i < n; i++) printf("%llu %s\n", (unsigned long long)rec[i].number,
 *                                           rec[i].subject);
 *   mbx_close(box);
 *
 * Every call returns MBX_OK or an error code; the box keeps a one-line message for the code
 * (mbx_errmsg). The library never aborts, exits, prints or touches standard error, and no C++
 * exception leaves it. Boxes share nothing but the loaded filter: separate boxes may be used on
 * separate threads at the same time; one box is used by one thread at a time (mbx_interrupt
 * excepted). Compiles as C99 and C++17; links with -lmboxfilter-host (pkg-config
 * mboxfilter-host, CMake mboxfilter::host); exported names carry the version MBOXFILTER_HOST_1. */
#ifndef MBOXFILTER_HOST_H
#define MBOXFILTER_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface's version: the major number is the shared object's and the symbol version's. */
#define MBX_VERSION_MAJOR 1
#define MBX_VERSION_MINOR 0

/* ---- Results ---- */

/* What every call returns. A code names the kind of failure; the box's message says what failed
 * ("inbox.mbox: Permission denied"). */
enum mbx_code {
  MBX_OK = 0,
  MBX_E_INVALID = 1,      /* an argument out of its range: a null pointer, a zero capacity... */
  MBX_E_NOT_FOUND = 2,    /* the mailbox does not exist */
  MBX_E_IS_DIRECTORY = 3, /* the mailbox is a directory */
  MBX_E_ACCESS = 4,       /* the mailbox may not be read */
  MBX_E_READ = 5,         /* reading the mailbox failed */
  MBX_E_WRITE = 6,        /* writing an extracted message failed or was cut short */
  MBX_E_NO_MEMORY = 7,    /* memory ran out (the filter's or the library's) */
  MBX_E_LIBRARY = 8,      /* the filter could not be loaded */
  MBX_E_FILTER = 9,       /* the filter gave up, or its calls came out of their order */
  MBX_E_NO_MESSAGE = 10,  /* no message with that number, or none at that offset */
  MBX_E_CANCELLED = 11,   /* the progress callback or mbx_interrupt stopped the call */
  MBX_E_TOO_SMALL = 12,   /* the caller's buffer cannot hold the message */
  MBX_E_CHANGED = 13      /* the mailbox changed while it was read: records or copy may be wrong */
};

/* A fixed text for a code ("no such message"); "unknown error code" for any other value. */
const char *mbx_strerror(int code);

/* The library's version text, "1.0.0". */
const char *mbx_version(void);

/* What this build can do: MBX_FEATURE_* bits. */
enum {
  MBX_FEATURE_PARALLEL = 1u << 0,    /* jobs > 1 scans one file on several threads */
  MBX_FEATURE_EXTRA_FIELDS = 1u << 1 /* MBX_OPEN_EXTRA_FIELDS fills mbx_record.extra */
};
uint32_t mbx_features(void);

/* ---- Opening ---- */

typedef struct mbx_box mbx_box;

/* Called during scans and extractions, on the thread of the call; any answer but 0 cancels the
 * call, which then returns MBX_E_CANCELLED. In a scan (MBX_PHASE_SCAN) done and total are bytes
 * of the file, reported at message starts about every total/1024 bytes (and at least 64 KiB
 * apart), and once with done == total at the end. In an extraction (MBX_PHASE_EXTRACT) they are
 * a percentage, reported after each line: total is 100. */
enum { MBX_PHASE_SCAN = 1, MBX_PHASE_EXTRACT = 2 };
typedef int (*mbx_progress_fn)(void *data, int phase, uint64_t done, uint64_t total);

enum {
  /* Read undecoded 8-bit header bytes under the character set the filter declared last, rather
   * than as UTF-8 where they are valid UTF-8 and as Windows-1252 otherwise. */
  MBX_OPEN_RAW_8BIT = 1u << 0,
  /* Fill mbx_record.extra where this build reads extra fields (MBX_FEATURE_EXTRA_FIELDS);
   * elsewhere extra stays empty. Each message's header block is then copied out and read with
   * GMime, as `mboxfilter list --fields` reads it: several times the cost of the records. */
  MBX_OPEN_EXTRA_FIELDS = 1u << 1
};

typedef struct mbx_options {
  uint32_t size;            /* sizeof(mbx_options): mbx_options_init sets it */
  uint32_t flags;           /* MBX_OPEN_* */
  uint32_t read_buffer_kib; /* the filter's read buffer, 1 to 1048576 KiB; 0 for 256 */
  /* Threads for one file, where this build has the parallel scan (MBX_FEATURE_PARALLEL): several
   * filter instances read parts of the file at once and their records are stitched into exactly
   * those of one instance, so the records are the same whatever the number. mbx_next and
   * mbx_count use it (mbx_next on a thread of the box's own, a bounded queue ahead of the
   * caller); extraction by number scans on one thread up to the message. 0 or 1: one. At most
   * 1024. A cancelled count starts again at the next call. */
  uint32_t jobs;
  /* The filter to load. NULL: $MBOXFILTER_LIBRARY when set, else libmboxfilter.so beside this
   * library, else in the directories the dynamic loader searches for the program. Each filter
   * is loaded once per process, at the first box that names it (or searches), and kept. */
  const char *filter_library;
  mbx_progress_fn progress; /* NULL: none */
  void *progress_data;
} mbx_options;

/* Fills *options with the defaults above. */
void mbx_options_init(mbx_options *options);

/* Opens the mailbox at path (options NULL for the defaults) and loads the filter. *box is set
 * even when the call fails, so that mbx_errmsg can say why; close it with mbx_close either way.
 * Only when memory for the box itself runs out is *box NULL (with MBX_E_NO_MEMORY). A box that
 * failed to open answers every later call with its opening error. */
int mbx_open(const char *path, const mbx_options *options, mbx_box **box);

/* The same over an open descriptor. The box reads from its own duplicate of fd at its own
 * positions, so the caller may close fd at once and its file offset is never moved. Input that
 * cannot seek (a pipe) is first copied to an unnamed temporary file in $TMPDIR or /tmp. */
int mbx_open_fd(int fd, const mbx_options *options, mbx_box **box);

/* Closes the box and frees everything it holds. NULL is allowed. */
void mbx_close(mbx_box *box);

/* The code and the message of the box's last call: MBX_OK and "" after a success. For a NULL box
 * (an open that ran out of memory) MBX_E_NO_MEMORY and its text. The message stays valid until
 * the next call on the box. */
int mbx_errcode(const mbx_box *box);
const char *mbx_errmsg(const mbx_box *box);

/* The size of the mailbox in bytes, as it was when it was opened; 0 for a NULL box. */
uint64_t mbx_file_size(const mbx_box *box);

/* Replaces the box's progress callback (NULL: none). */
void mbx_set_progress(mbx_box *box, mbx_progress_fn progress, void *data);

/* Asks the box's running call, or else its next one, to stop with MBX_E_CANCELLED; the request is
 * used up by the call that honours it. Safe from any thread and from a signal handler. A stopped
 * scan resumes where it stopped at the next call: no record is lost or repeated. */
void mbx_interrupt(mbx_box *box);

/* ---- Records ---- */

/* One extra field, named as `mboxfilter list --fields` names it: "to" and "cc" (the addresses
 * decoded, "Name <a@b>, c@d"), "message-id", "in-reply-to", and "labels" (X-Gmail-Labels, each
 * label trimmed, joined with commas), in that order; a field the message lacks is left out. */
typedef struct mbx_field {
  const char *name;
  const char *value; /* UTF-8, ending in a NUL byte not counted in value_size */
  size_t value_size;
} mbx_field;

/* One message. The texts are the filter's reading of the Subject, From and Date headers, with
 * its stand-ins where one is missing (the separator line's sender and date), in UTF-8. Each ends
 * in a NUL byte not counted in its size (the text itself may hold NUL bytes where the header
 * did). They stay valid until the next mbx_next, mbx_rewind or mbx_close on the box. */
typedef struct mbx_record {
  uint64_t number; /* 0-based within the file: the number extraction takes */
  uint64_t offset; /* the first byte after the separator line: the offset extraction takes */
  uint64_t end;    /* where the next separator line starts, or the file's size for the last */
  const char *subject;
  const char *from;
  const char *date;
  size_t subject_size, from_size, date_size;
  const mbx_field *extra; /* extra_count fields (MBX_OPEN_EXTRA_FIELDS) */
  size_t extra_count;
} mbx_record;

/* Fills up to capacity records, the next ones of the mailbox in order, and sets *filled to how
 * many; *filled is 0 (with MBX_OK) after the last. A failed call fills nothing, and the records
 * it had read stay for the next call when it was cancelled. */
int mbx_next(mbx_box *box, mbx_record *records, size_t capacity, size_t *filled);

/* Makes the next mbx_next start again from the first message. */
int mbx_rewind(mbx_box *box);

/* The number of messages in the whole mailbox, whatever mbx_next has read so far. The first
 * count scans the file without building text; later ones are free. */
int mbx_count(mbx_box *box, uint64_t *count);

/* ---- Extraction ---- */

/* How an extraction names its message: by its number, or by its offset (mbx_record.offset,
 * which needs no scan up to the message). */
enum { MBX_BY_NUMBER = 0, MBX_BY_OFFSET = 1 };

/* Every extraction fails with MBX_E_NO_MEMORY when a line of the message could not be copied
 * for want of memory (the filter then ends the copy early), and with MBX_E_CHANGED when the file
 * changed meanwhile; a scan that reaches the end of a file that changed fails the same way. */

/* Copies the message's bytes as the filter extracts them to fd, writing at fd's position;
 * *written (may be NULL) says how many bytes went, also after a failure. */
int mbx_extract_to_fd(mbx_box *box, int by, uint64_t key, int fd, uint64_t *written);

/* Copies the message into buffer. *size is set to the message's size; when that exceeds
 * capacity the call returns MBX_E_TOO_SMALL and the buffer holds the first capacity bytes. */
int mbx_extract_to_buffer(mbx_box *box, int by, uint64_t key, void *buffer, size_t capacity,
                          size_t *size);

/* Extracts the message into memory the box owns: *data and *size describe it until the next
 * mbx_extract_bytes or mbx_close on the box. */
int mbx_extract_bytes(mbx_box *box, int by, uint64_t key, const void **data, size_t *size);

#ifdef __cplusplus
}
#endif

#endif
