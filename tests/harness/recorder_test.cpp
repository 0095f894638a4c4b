/* The recording output routines, called through the filter's own Out* wrappers over a routine
 * table filled by BindWith, so the casts and argument orders are the filter's. */
#include "harness/recorder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "filter/host_calls.h"
#include "tests/support/host_test.h"

namespace {

using harness::Guarded;

/* Stands in for VwSetSoRtn, with the routine table itself as the instance. */
void BindIntoTable(u16 id, SoRoutine routine, MboxProc *inst) {
  reinterpret_cast<SoTable *>(inst)->Slots[id] = routine;
}

/* A routine table as the filter holds it, bound to rec. */
struct Table {
  SoTable t;
  explicit Table(harness::Recorder &rec) {
    std::memset(&t, 0, sizeof t);
    rec.BindWith(BindIntoTable, reinterpret_cast<MboxProc *>(&t));
    t.User1 = rec.User1();
    t.User2 = rec.User2();
  }
};

class Recorder : public HostTest {};

/* Every line form is an expected string in other tests; a changed rendering breaks them all. */
TEST_F(Recorder, RendersEveryRoutine) {
  struct Case {
    const char *name;
    void (*call)(const SoTable *t);
    const char *expected;
  };
  static const Case cases[] = {
      {"kind", [](const SoTable *t) { OutSetSectionKind(t, 10, 0, 0); }, "kind 10 0 0\n"},
      {"name", [](const SoTable *t) { OutSetSectionName(t, "MBOX Section"); },
       "name MBOX Section\n"},
      {"defs",
       [](const SoTable *t) {
         OutBeginFieldDefs(t);
         OutEndFieldDefs(t);
       },
       "begindefs\nenddefs\n"},
      {"define", [](const SoTable *t) { OutDefineField(t, 35, 0x14E20, 5); },
       "define 35 0x14E20 5\n"},
      {"format", [](const SoTable *t) { OutDefineFieldFormat(t, 0, 0x0C000000, 0x1000B); },
       "format 0 0xC000000 0x1000B\n"},
      {"format zero", [](const SoTable *t) { OutDefineFieldFormat(t, 0, 0, 0x10013); },
       "format 0 0x0 0x10013\n"},
      {"option", [](const SoTable *t) { OutDefineFieldOption(t, 79, 2, 0, 0); },
       "option 79 2 0 0\n"},
      {"charset", [](const SoTable *t) { OutSetCharset(t, 0x14B00000); }, "charset 0x14B00000\n"},
      {"open",
       [](const SoTable *t) {
         static const u32 label = 0x1366D;
         OutOpenField(t, 0x290004, 0, &label);
       },
       "open 0x290004 0 0x1366D\n"},
      {"markstart", [](const SoTable *t) { OutMarkFieldStart(t); }, "markstart\n"},
      {"chars escaped",
       [](const SoTable *t) {
         for (u16 ch : {u16('c'), u16('a'), u16('f'), u16(0xE9), u16(0x20AC), u16('\\'), u16(' '),
                        u16(0x0A), u16(0x7F)})
           OutEmitChar(t, ch);
       },
       "chars caf\\xE9\\u20AC\\x5C \\x0A\\x7F\n"},
      {"run",
       [](const SoTable *t) {
         static const u16 units[] = {0x889F, 0x0061};
         OutEmitCharRun(t, units, 2, 0x13A40000);
       },
       "run 0x13A40000 889F 0061\n"},
      {"close", [](const SoTable *t) { OutCloseField(t, 0x290004, 0); }, "close 0x290004 0\n"},
      {"mark", [](const SoTable *t) { OutEmitMark(t, 13); }, "mark 13\n"},
      {"ref",
       [](const SoTable *t) {
         static const u32 ref[4] = {16, 0, 1, 16};
         OutEmitRef(t, ref);
       },
       "ref 16 0 1 16\n"},
      {"break", [](const SoTable *t) { OutEmitBreak(t, 2); }, "break 2 0 -> 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::Recorder rec;
    Table table(rec);
    c.call(&table.t);
    EXPECT_EQ(rec.Trace(), c.expected);
    EXPECT_EQ(rec.badUserWords, 0u);
  }
}

/* Characters join into one line only while nothing else comes between them. */
TEST_F(Recorder, JoinsOnlyConsecutiveChars) {
  harness::Recorder rec;
  Table table(rec);
  OutEmitChar(&table.t, 'a');
  OutEmitChar(&table.t, 'b');
  OutMarkFieldStart(&table.t);
  OutEmitChar(&table.t, 'c');
  rec.Add("chars d");
  EXPECT_EQ(rec.Trace(), "chars ab\nmarkstart\nchars cd\n");
}

/* The answers steer the scan: kind 5 takes them in order (then 0), kind 2 always gets 0, and
 * the callback overrides the list. */
TEST_F(Recorder, BreakAnswersFollowTheList) {
  harness::Recorder rec;
  Table table(rec);
  rec.breakAnswers = {0, 7};
  EXPECT_EQ(OutEmitBreak(&table.t, 5), 0);
  EXPECT_EQ(OutEmitBreak(&table.t, 5), 7);
  EXPECT_EQ(OutEmitBreak(&table.t, 2), 0);
  EXPECT_EQ(OutEmitBreak(&table.t, 5), 0);
  EXPECT_EQ(rec.Trace(), "break 5 0 -> 0\nbreak 5 0 -> 7\nbreak 2 0 -> 0\nbreak 5 0 -> 0\n");
  EXPECT_EQ(rec.records, 3u);
  EXPECT_EQ(rec.mailboxEnds, 1u);
  rec.breakAnswer = [](uint64_t n) { return n == 3 ? 2 : 0; };
  EXPECT_EQ(OutEmitBreak(&table.t, 5), 2);
  EXPECT_EQ(rec.lastAnswer, 2);
}

/* A filter that loses or swaps the user words must be caught on the very call. */
TEST_F(Recorder, FlagsWrongUserWords) {
  harness::Recorder rec;
  Table table(rec);
  uint64_t strayBefore = harness::RecorderStrayCalls();
  std::swap(table.t.User1, table.t.User2);
  OutEmitMark(&table.t, 13);
  OutEmitChar(&table.t, 'x');
  table.t.User1 = 0;
  OutEmitBreak(&table.t, 5);
  EXPECT_EQ(rec.Trace(),
            "BAD USER WORDS mark 13\nBAD USER WORDS chars x\nBAD USER WORDS break 5 0 -> 0\n");
  EXPECT_EQ(rec.badUserWords, 3u);
  EXPECT_EQ(harness::RecorderStrayCalls(), strayBefore + 3);
}

/* The abort must land at Guarded (not return into the filter), restore an outer target when
 * nested, and only record when nothing is armed. */
TEST_F(Recorder, AbortJumpsBackToGuarded) {
  harness::Recorder rec;
  Table table(rec);
  const SoTable *t = &table.t;
  volatile bool afterAbort = false;
  bool inner = true;
  bool outer = Guarded(rec, [&] {
    inner = Guarded(rec, [&] {
      OutAbort(t, 461);
      afterAbort = true;
    });
    OutAbort(t, 461);
    afterAbort = true;
  });
  EXPECT_FALSE(inner);
  EXPECT_FALSE(outer);
  EXPECT_FALSE(afterAbort);
  EXPECT_TRUE(rec.aborted);
  EXPECT_EQ(rec.abortCode, 461u);
  EXPECT_EQ(rec.Trace(), "abort 461\nabort 461\n");
  EXPECT_FALSE(rec.jumpArmed);

  rec.Clear();
  OutAbort(t, 461);  // unarmed: recorded, and the call returns
  EXPECT_EQ(rec.Trace(), "abort 461\n");
  EXPECT_TRUE(Guarded(rec, [] {}));
}

}  // namespace
