/* A small host of the mbox filter in plain C99: it loads the installed shared object with dlopen,
 * supplies the host services and a HostIO over a file, lists one record per message, and copies
 * one message to standard output.
 *
 *   list_host [-l LIBRARY] MAILBOX        list: number, reference offset, subject, sender, date
 *   list_host [-l LIBRARY] MAILBOX N      write message N (from 0) to standard output
 *
 * The library is LIBRARY, or else the file named when this program was built (MBOXFILTER_LIBRARY,
 * from pkg-config's filterlibrary variable or CMake's package). Text comes from the filter as
 * 16-bit units under the host's character-set codes; this host keeps it simple: under the
 * default set a unit is a Unicode code point and is printed as UTF-8, under any other set an
 * ASCII unit is printed as itself and every other unit as '?'. A real host would convert those
 * sets (mboxfilter, the project's own tool, does).
 *
 * The executable must export the host services (link with -rdynamic, or CMake's ENABLE_EXPORTS):
 * the shared object leaves them undefined and the dynamic linker binds them to this program. */
#define _POSIX_C_SOURCE 200809L
#define _FILE_OFFSET_BITS 64

#include <dlfcn.h>
#include <inttypes.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/mboxfilter.h"

#ifndef MBOXFILTER_LIBRARY
#define MBOXFILTER_LIBRARY "libmboxfilter.so.0"
#endif

/* ---- Host services ----
 * Memory handles are plain heap blocks whose handle is their address, so locking is free and a
 * resize is realloc (which keeps the old block when it fails, as the filter expects). */

u64 SYSNativeAlloc(u32 size) { return (u64)(uintptr_t)malloc(size != 0 ? size : 1); }

void *SYSNativeLock(u64 handle) { return (void *)(uintptr_t)handle; }

i32 SYSNativeUnlock(u64 handle) {
  (void)handle;
  return 0;
}

u64 SYSNativeReAlloc(u64 handle, u32 size) {
  return (u64)(uintptr_t)realloc((void *)(uintptr_t)handle, size != 0 ? size : 1);
}

i32 SYSNativeFree(u64 handle) {
  free((void *)(uintptr_t)handle);
  return 0;
}

/* The one option the filter asks for: its read buffer, here 64 KiB. Any other option is absent. */
i32 UTGetGlobalOption(u32 option, void *value, u32 *size) {
  u32 kib = 64;
  if (option != OPTION_READ_BUFFER_KIB || *size < sizeof kib) return 1;
  memcpy(value, &kib, sizeof kib);
  return 0;
}

/* Lead bytes of the East Asian double-byte sets; the other sets the filter asks about have none. */
i32 UTIsLeadByte(u32 charset, u8 byte) {
  switch (charset) {
    case CHARSET_SHIFT_JIS:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case CHARSET_GB2312:
    case CHARSET_KOREAN:
    case CHARSET_BIG5:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return 0;
  }
}

/* ---- HostIO over a stdio stream ----
 * The HostIO record comes first, so the filter's HostIO pointer is also the FileIO pointer. */

typedef struct FileIO {
  HostIO io;
  FILE *file;
} FileIO;

static FILE *FileOf(HostIO *io) { return ((FileIO *)io)->file; }

static i32 FileRead(HostIO *io, u8 *buffer, u32 size, u32 *got) {
  *got = (u32)fread(buffer, 1, size, FileOf(io));
  return ferror(FileOf(io)) ? -1 : 0;
}

static i32 FileWrite(HostIO *io, const u8 *bytes, u32 length, u32 *written) {
  *written = (u32)fwrite(bytes, 1, length, FileOf(io));
  return *written == length ? 0 : -1;
}

static i32 FileSeek64(HostIO *io, u32 whence, u64 offset) {
  int from = whence == IO_SEEK_END ? SEEK_END : SEEK_SET;
  return fseeko(FileOf(io), (off_t)offset, from) == 0 ? 0 : -1;
}

static i32 FileTell64(HostIO *io, u64 *position) {
  off_t at = ftello(FileOf(io));
  if (at < 0) return -1;
  *position = (u64)at;
  return 0;
}

/* The 32-bit pair, for a filter that does not ask about the 64-bit one. */
static i32 FileSeek(HostIO *io, u32 whence, u32 offset) { return FileSeek64(io, whence, offset); }

static i32 FileTell(HostIO *io, u32 *position) {
  u64 at;
  if (FileTell64(io, &at) != 0 || at > UINT32_MAX) return -1;
  *position = (u32)at;
  return 0;
}

/* Status 0 to IO_INFO_POSITION_64: the 64-bit slots are filled and may be used. */
static i32 FileGetInfo(HostIO *io, u32 query, void *arg) {
  (void)io;
  (void)arg;
  return query == IO_INFO_POSITION_64 ? 0 : -1;
}

static void FileIOInit(FileIO *f, FILE *file) {
  memset(f, 0, sizeof *f);
  f->io.Read = FileRead;
  f->io.Write = FileWrite;
  f->io.Seek = FileSeek;
  f->io.Tell = FileTell;
  f->io.GetInfo = FileGetInfo;
  f->io.Seek64 = FileSeek64;
  f->io.Tell64 = FileTell64;
  f->file = file;
}

/* ---- The entry points, read from the table VwGetRtns fills ---- */

typedef struct Entries {
  MboxStreamOpenFn StreamOpen;
  MboxStreamSectionFn StreamSection;
  MboxStreamReadFn StreamRead;
  MboxStreamTellFn StreamTell;
  MboxLocalUpFn LocalUp;
  MboxLocalDownFn LocalDown;
  MboxAllocProcFn AllocProc;
  MboxFreeProcFn FreeProc;
  MboxSetUserFn SetUser;
  MboxSetSoRtnFn SetSoRtn;
  MboxStreamCloseFn StreamClose;
  MboxDoSpecialFn DoSpecial;
} Entries;

/* Opens the library and reads the slots this host uses; 0 with a message on failure. The table's
 * words are the entry points' addresses. */
static int LoadEntries(const char *path, void **library, Entries *e) {
  u64 table[ENTRY_TABLE_SLOTS];
  void *symbol;
  MboxGetRtnsFn getRtns;

  /* RTLD_NOW: a host service this program does not export fails here, not at the first call. */
  *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (*library == NULL) {
    fprintf(stderr, "list_host: %s\n", dlerror());
    return 0;
  }
  symbol = dlsym(*library, MBOX_GET_RTNS_SYMBOL);
  if (symbol == NULL) {
    fprintf(stderr, "list_host: %s: no %s\n", path, MBOX_GET_RTNS_SYMBOL);
    return 0;
  }
  /* ISO C has no cast from an object pointer to a function pointer; POSIX guarantees the bytes. */
  memcpy(&getRtns, &symbol, sizeof getRtns);

  memset(table, 0, sizeof table);
  getRtns(table, ENTRY_TABLE_VERSION_ALL);
#define TAKE(field, slot, type) e->field = (type)(uintptr_t)table[slot]
  TAKE(StreamOpen, ENTRY_STREAM_OPEN, MboxStreamOpenFn);
  TAKE(StreamSection, ENTRY_STREAM_SECTION, MboxStreamSectionFn);
  TAKE(StreamRead, ENTRY_STREAM_READ, MboxStreamReadFn);
  TAKE(StreamTell, ENTRY_STREAM_TELL, MboxStreamTellFn);
  TAKE(LocalUp, ENTRY_LOCAL_UP, MboxLocalUpFn);
  TAKE(LocalDown, ENTRY_LOCAL_DOWN, MboxLocalDownFn);
  TAKE(AllocProc, ENTRY_ALLOC_PROC, MboxAllocProcFn);
  TAKE(FreeProc, ENTRY_FREE_PROC, MboxFreeProcFn);
  TAKE(SetUser, ENTRY_SET_USER, MboxSetUserFn);
  TAKE(SetSoRtn, ENTRY_SET_SO_RTN, MboxSetSoRtnFn);
  TAKE(StreamClose, ENTRY_STREAM_CLOSE, MboxStreamCloseFn);
  TAKE(DoSpecial, ENTRY_DO_SPECIAL, MboxDoSpecialFn);
#undef TAKE
  if (e->StreamOpen == NULL || e->StreamRead == NULL || e->DoSpecial == NULL) {
    fprintf(stderr, "list_host: %s: the entry table is incomplete\n", path);
    return 0;
  }
  return 1;
}

/* ---- Output routines: one record at a time ----
 * The filter passes the user words given to VwSetUser last to every routine; the first one is
 * the address of this host's Listing. */

enum { FIELD_SUBJECT, FIELD_SENDER, FIELD_DATE, FIELD_COUNT, FIELD_NONE = -1 };
enum { TEXT_MAX = 512 };

/* The scan stops for now after every PAGE records, to show a resumed scan. */
enum { PAGE = 5, ANSWER_STOP_FOR_NOW = 1 };

typedef struct Listing {
  jmp_buf landing; /* where SOAbort lands */
  u32 abortCode;
  int print;   /* write each record to standard output */
  u32 charset; /* the set the filter declared last */
  int field;   /* the field being filled, or FIELD_NONE */
  char text[FIELD_COUNT][TEXT_MAX];
  size_t length[FIELD_COUNT];
  u64 offset; /* from the record's MessageRef */
  u32 records;
  int endOfMailbox;
} Listing;

static Listing *ListingOf(u64 user1) { return (Listing *)(uintptr_t)user1; }

/* Appends one unit to the open field, as UTF-8 under the default set and as ASCII or '?' under
 * any other. Control characters become blanks so that each record stays on one line. */
static void AddUnit(Listing *l, u16 unit) {
  char bytes[3];
  size_t n = 1, *length;
  if (l->field == FIELD_NONE) return;
  if (unit < 0x20 || unit == 0x7F) {
    bytes[0] = ' ';
  } else if (unit < 0x80) {
    bytes[0] = (char)unit;
  } else if (l->charset != CHARSET_DEFAULT || (unit >= 0xD800 && unit <= 0xDFFF)) {
    bytes[0] = '?';
  } else if (unit < 0x800) {
    bytes[0] = (char)(0xC0 | (unit >> 6));
    bytes[1] = (char)(0x80 | (unit & 0x3F));
    n = 2;
  } else {
    bytes[0] = (char)(0xE0 | (unit >> 12));
    bytes[1] = (char)(0x80 | ((unit >> 6) & 0x3F));
    bytes[2] = (char)(0x80 | (unit & 0x3F));
    n = 3;
  }
  length = &l->length[l->field];
  if (*length + n >= TEXT_MAX) return; /* long fields are cut short */
  memcpy(l->text[l->field] + *length, bytes, n);
  *length += n;
  l->text[l->field][*length] = '\0';
}

static void OnEmitChar(u16 ch, u64 user1, u64 user2) {
  (void)user2;
  AddUnit(ListingOf(user1), ch);
}

/* A run carries its own set, for these units only. */
static void OnEmitCharRun(const u16 *units, u16 count, u32 code, u64 user1, u64 user2) {
  Listing *l = ListingOf(user1);
  u32 declared = l->charset;
  u16 i;
  (void)user2;
  l->charset = code;
  for (i = 0; i < count; i++) AddUnit(l, units[i]);
  l->charset = declared;
}

static void OnSetCharset(u32 code, u64 user1, u64 user2) {
  (void)user2;
  ListingOf(user1)->charset = code;
}

static void OnOpenField(u32 kind, u32 seq, const u32 *label, u64 user1, u64 user2) {
  Listing *l = ListingOf(user1);
  (void)kind;
  (void)seq;
  (void)user2;
  switch (*label) {
    case LABEL_SUBJECT:
      l->field = FIELD_SUBJECT;
      break;
    case LABEL_SENDER:
      l->field = FIELD_SENDER;
      break;
    case LABEL_DATE:
      l->field = FIELD_DATE;
      break;
    default:
      l->field = FIELD_NONE;
      return;
  }
  l->length[l->field] = 0;
  l->text[l->field][0] = '\0';
}

static void OnCloseField(u32 kind, u32 seq, u64 user1, u64 user2) {
  (void)kind;
  (void)seq;
  (void)user2;
  ListingOf(user1)->field = FIELD_NONE;
}

/* MARK_END_OF_FIELD follows each field and the reference: no text belongs to a field after it. */
static void OnEmitMark(u32 mark, u64 user1, u64 user2) {
  (void)user2;
  if (mark == MARK_END_OF_FIELD) ListingOf(user1)->field = FIELD_NONE;
}

/* The reference's last two words are the message's start offset, high half first. */
static void OnEmitRef(const void *ref16, u64 user1, u64 user2) {
  MessageRef ref;
  (void)user2;
  memcpy(&ref, ref16, sizeof ref);
  ListingOf(user1)->offset = ((u64)ref.OffsetHigh << 32) | ref.OffsetLow;
}

/* The end of a record prints it; the answer goes on, or stops for now at the end of a page. The
 * end of the mailbox ends the listing; its answer is not used. */
static i32 OnEmitBreak(u32 kind, u32 zero, u64 user1, u64 user2) {
  Listing *l = ListingOf(user1);
  (void)zero;
  (void)user2;
  if (kind == BREAK_END_OF_MAILBOX) {
    l->endOfMailbox = 1;
    return 0;
  }
  if (kind != BREAK_END_OF_RECORD) return 0;
  if (l->print) {
    printf("%" PRIu32 "\t%" PRIu64 "\t%s\t%s\t%s\n", l->records, l->offset, l->text[FIELD_SUBJECT],
           l->text[FIELD_SENDER], l->text[FIELD_DATE]);
  }
  l->records++;
  return l->records % PAGE == 0 ? ANSWER_STOP_FOR_NOW : ANSWER_GO_ON;
}

/* Never returns to the filter: it jumps back to the call that entered it (below). */
static void OnAbort(u32 code, u64 user1, u64 user2) {
  Listing *l = ListingOf(user1);
  (void)user2;
  l->abortCode = code;
  longjmp(l->landing, 1);
}

static void BindRoutines(const Entries *e, MboxProc *inst) {
  e->SetSoRtn(RTN_EMIT_CHAR, (SoRoutine)OnEmitChar, inst);
  e->SetSoRtn(RTN_EMIT_CHAR_RUN, (SoRoutine)OnEmitCharRun, inst);
  e->SetSoRtn(RTN_SET_CHARSET, (SoRoutine)OnSetCharset, inst);
  e->SetSoRtn(RTN_OPEN_FIELD, (SoRoutine)OnOpenField, inst);
  e->SetSoRtn(RTN_CLOSE_FIELD, (SoRoutine)OnCloseField, inst);
  e->SetSoRtn(RTN_EMIT_MARK, (SoRoutine)OnEmitMark, inst);
  e->SetSoRtn(RTN_EMIT_REF, (SoRoutine)OnEmitRef, inst);
  e->SetSoRtn(RTN_EMIT_BREAK, (SoRoutine)OnEmitBreak, inst);
  e->SetSoRtn(RTN_ABORT, (SoRoutine)OnAbort, inst);
}

/* ---- Calls that may end in SOAbort ----
 * The landing is set right here, in the frame that calls the filter, so that the jump only
 * leaves the filter's frames. 0 when the filter aborted. */

static int ScanOnce(Listing *l, const Entries *e, MboxReader *reader, MboxProc *inst) {
  if (setjmp(l->landing) != 0) return 0;
  e->StreamRead(reader, inst);
  return 1;
}

static int Extract(Listing *l, const Entries *e, MboxReader *reader, MboxProc *inst, u64 request,
                   i32 *result, u16 *status) {
  if (setjmp(l->landing) != 0) return 0;
  *result = e->DoSpecial(reader, request, NULL, 0, status, 0, inst);
  return 1;
}

/* ---- One document, in the host's order of calls ---- */

static int Run(const Entries *e, const char *mailbox, long number) {
  Listing listing;
  Listing *l = &listing;
  FileIO in, out;
  FILE *file;
  MboxProc *inst;
  MboxReader *reader = NULL;
  HostIO *given;
  int ok = 1;

  file = fopen(mailbox, "rb");
  if (file == NULL) {
    perror(mailbox);
    return 0;
  }
  FileIOInit(&in, file);
  memset(l, 0, sizeof *l);
  l->field = FIELD_NONE;
  l->print = number < 0;

  inst = e->AllocProc();
  if (inst == NULL) {
    fprintf(stderr, "list_host: no memory for the instance\n");
    fclose(file);
    return 0;
  }
  e->SetUser((u64)(uintptr_t)l, 0, inst);
  e->LocalUp(&in.io, &reader, inst); /* also unbinds every routine: bind them after it */
  if (reader == NULL) {
    fprintf(stderr, "list_host: no memory for the reader\n");
    e->FreeProc(inst);
    fclose(file);
    return 0;
  }
  BindRoutines(e, inst);
  e->StreamOpen(reader, 0, 0, 0, inst);
  if ((e->StreamSection(reader, inst) & 0xFFFF) != RESULT_OK) {
    fprintf(stderr, "list_host: %s: the section could not start\n", mailbox);
    ok = 0;
  }

  /* Scan until the end-of-mailbox break. A scan that stopped for now stands at the next
   * message; VwStreamTell saves that position, where the next VwStreamRead resumes. The
   * extraction below finds by number only messages a scan has indexed, so it scans first. */
  while (ok && !l->endOfMailbox) {
    if (!ScanOnce(l, e, reader, inst)) {
      fprintf(stderr, "list_host: %s: the filter aborted (code %" PRIu32 ")\n", mailbox,
              l->abortCode);
      ok = 0;
    } else if (!l->endOfMailbox) {
      e->StreamTell(reader, inst);
    }
  }
  if (ok && l->print) printf("%" PRIu32 " messages\n", l->records);

  /* The request lives in a host memory handle; the filter locks it while it copies. */
  if (ok && number >= 0) {
    u64 request = SYSNativeAlloc(sizeof(ExtractRequest));
    ExtractRequest *r = (ExtractRequest *)SYSNativeLock(request);
    i32 result = 0;
    u16 status = 0;
    if (r == NULL) {
      fprintf(stderr, "list_host: no memory for the request\n");
      ok = 0;
    } else {
      FileIOInit(&out, stdout);
      memset(r, 0, sizeof *r);
      r->Output = &out.io;
      r->MessageNumber = (u32)number; /* Flags 0: by number, not by reference */
      SYSNativeUnlock(request);
      if (!Extract(l, e, reader, inst, request, &result, &status)) {
        fprintf(stderr, "list_host: %s: the filter aborted (code %" PRIu32 ")\n", mailbox,
                l->abortCode);
        ok = 0;
      } else if ((result & 0xFFFF) == RESULT_NO_SUCH_MESSAGE) {
        fprintf(stderr, "list_host: %s: no message %ld (%" PRIu32 " messages)\n", mailbox, number,
                l->records);
        ok = 0;
      }
      fflush(stdout);
    }
    SYSNativeFree(request);
  }

  e->StreamClose(reader, inst);
  e->LocalDown(reader, &given); /* hands back &in.io */
  e->FreeProc(inst);
  fclose(file);
  return ok;
}

int main(int argc, char **argv) {
  const char *library = MBOXFILTER_LIBRARY;
  const char *mailbox;
  long number = -1;
  int arg = 1;
  void *handle = NULL;
  Entries entries;
  int ok;

  if (argc > 2 && strcmp(argv[1], "-l") == 0) {
    library = argv[2];
    arg = 3;
  }
  if (argc - arg < 1 || argc - arg > 2) {
    fprintf(stderr, "usage: list_host [-l LIBRARY] MAILBOX [N]\n");
    return 2;
  }
  mailbox = argv[arg];
  if (argc - arg == 2) {
    char *end;
    number = strtol(argv[arg + 1], &end, 10);
    if (*end != '\0' || number < 0 || number > (long)UINT32_MAX) {
      fprintf(stderr, "list_host: '%s' is not a message number\n", argv[arg + 1]);
      return 2;
    }
  }

  memset(&entries, 0, sizeof entries);
  if (!LoadEntries(library, &handle, &entries)) {
    if (handle != NULL) dlclose(handle);
    return 1;
  }
  ok = Run(&entries, mailbox, number);
  dlclose(handle);
  return ok ? 0 : 1;
}
