/* One message's record: the three field frames, the bytes passed over in front of header text,
 * "None" for empty fields, envelope text passed through, the reference and the break. */
#include <gtest/gtest.h>

#include <string>

#include "tests/text/text_host.h"
#include "text/record.h"

namespace {

using texttest::ExactBytes;

/* What the scan captured for one message. */
struct Captured {
  std::string subject;
  std::string sender;
  bool senderFromHeader;
  std::string date;
  bool dateFromHeader;
};

class Record : public texttest::TextHostTest {
 protected:
  void TearDown() override {
    // The buffers point at the test's bytes, not at host memory: nothing for the host to free.
    if (inst == nullptr) return texttest::TextHostTest::TearDown();
    inst->SubjectBuf = MBOXBuffer();
    inst->SenderBuf = MBOXBuffer();
    inst->DateBuf = MBOXBuffer();
    inst->Index = nullptr;
    texttest::TextHostTest::TearDown();
  }

  static void Point(MBOXBuffer *buf, const ExactBytes &bytes) {
    buf->Handle = 0;
    buf->Data = const_cast<uint8_t *>(bytes.data());
    buf->Size = bytes.size();
    buf->Length = bytes.size();
  }

  /* Emits the record of index entry count - 1 and returns its result; the trace is in rec. */
  int32_t EmitRecord(const Captured &c, MessageIndexEntry *index, uint32_t count) {
    ExactBytes subject(c.subject), sender(c.sender), date(c.date);
    Point(&inst->SubjectBuf, subject);
    Point(&inst->SenderBuf, sender);
    Point(&inst->DateBuf, date);
    inst->SenderFromHeader = c.senderFromHeader ? 1 : 0;
    inst->DateFromHeader = c.dateFromHeader ? 1 : 0;
    inst->Index = index;
    inst->MessageCount = count;
    int32_t result = EmitMessageRecord(inst);
    inst->SubjectBuf = MBOXBuffer();
    inst->SenderBuf = MBOXBuffer();
    inst->DateBuf = MBOXBuffer();
    return result;
  }

  std::string TraceOfRecord(const Captured &c, uint64_t start = 0) {
    MessageIndexEntry entry = {start, start + 100};
    rec.Clear();
    EmitRecord(c, &entry, 1);
    return rec.Trace();
  }
};

/* The expected record for field numbers from first on: three frames around the given bodies
 * (each body is trace lines, possibly none), the reference line and the break. */
std::string RecordTrace(uint32_t first, const std::string bodies[3], const std::string &ref) {
  static const char *const labels[3] = {"0x1366D", "0x1367C", "0x13683"};
  std::string text;
  for (int k = 0; k < 3; k++) {
    std::string seq = std::to_string(first + k);
    text += "open 0x290004 " + seq + " " + labels[k] + "\nmarkstart\n" + bodies[k] +
            "close 0x290004 " + seq + "\nmark 13\n";
  }
  return text + ref + "\nmark 13\nbreak 5 0 -> 0\n";
}

TEST_F(Record, WholeRecordInOrder) {
  Captured c = {"Subject: Hi", "From: bob", true, "Date: Mon", true};
  EXPECT_EQ(TraceOfRecord(c, 123), Lines({
                                       "open 0x290004 0 0x1366D",
                                       "markstart",
                                       "chars Hi",
                                       "close 0x290004 0",
                                       "mark 13",
                                       "open 0x290004 1 0x1367C",
                                       "markstart",
                                       "chars bob",
                                       "close 0x290004 1",
                                       "mark 13",
                                       "open 0x290004 2 0x13683",
                                       "markstart",
                                       "chars Mon",
                                       "close 0x290004 2",
                                       "mark 13",
                                       "ref 16 0 0 123",
                                       "mark 13",
                                       "break 5 0 -> 0",
                                   }));
  EXPECT_EQ(inst->FieldSeq, 3u);
}

/* The field texts: catches the wrong number of bytes passed over (or passed over envelope
 * text), "None" at the wrong length or in the date field, envelope text decoded as header
 * text, and a charset declared by the record itself. */
TEST_F(Record, FieldTexts) {
  const struct {
    const char *name;
    Captured captured;
    std::string subject, sender, date;  // the bodies of the three fields
  } cases[] = {
      {"envelope sender and date only",
       {"", "bob@example.com", false, "Mon Jan  1 00:00:00 2024", false},
       "chars None\n",
       "chars bob@example.com\n",
       "chars Mon Jan  1 00:00:00 2024\n"},
      {"subject of 9 bytes", {"Subject: ", "a", false, "", false}, "chars None\n", "chars a\n", ""},
      {"subject of 10 bytes", {"Subject: x", "a", false, "", false}, "chars x\n", "chars a\n", ""},
      {"subject without its blank loses a byte",
       {"Subject:Hello", "a", false, "", false},
       "chars ello\n",
       "chars a\n",
       ""},
      {"From line of 6 bytes", {"", "From: ", true, "", false}, "chars None\n", "chars None\n", ""},
      {"From line of 5 bytes", {"", "From:", true, "", false}, "chars None\n", "chars None\n", ""},
      {"From line of 7 bytes", {"", "From: a", true, "", false}, "chars None\n", "chars a\n", ""},
      {"empty envelope sender", {"", "", false, "", false}, "chars None\n", "chars None\n", ""},
      {"one-byte envelope sender", {"", "x", false, "", false}, "chars None\n", "chars x\n", ""},
      {"Date line of 6 bytes goes out whole",
       {"", "a", false, "Date: ", true},
       "chars None\n",
       "chars a\n",
       "chars Date: \n"},
      {"Date line of 5 bytes goes out whole",
       {"", "a", false, "Date:", true},
       "chars None\n",
       "chars a\n",
       "chars Date:\n"},
      {"Date line of 7 bytes",
       {"", "a", false, "Date: 1", true},
       "chars None\n",
       "chars a\n",
       "chars 1\n"},
      {"envelope text is not decoded",
       {"", "=?utf-8?Q?x?=", false, "=?utf-8?Q?y?=", false},
       "chars None\n",
       "chars =?utf-8?Q?x?=\n",
       "chars =?utf-8?Q?y?=\n"},
      {"envelope bytes above 0x7F unchanged",
       {"", "\xE9", false, "\xFF", false},
       "chars None\n",
       "chars \\xE9\n",
       "chars \\xFF\n"},
      {"header text is decoded",
       {"Subject: =?iso-8859-1?Q?caf=E9?=", "From: =?utf-8?B?w6k=?= <a@b>", true,
        "Date: =?x?Q?d?=", true},
       "charset 0x80101\nchars caf\\xE9\n",
       "charset 0x14B00000\nchars \\xE9 <a@b>\n",
       "charset 0x14B00000\nchars d\n"},
      {"a declaration carries into None and later fields",
       {"Subject: =?koi8-r?Q?=C1?=", "", false, "x", false},
       "charset 0x436E0100\nchars \\xC1\n",
       "chars None\n",
       "chars x\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    inst->FieldSeq = 0;
    const std::string bodies[3] = {c.subject, c.sender, c.date};
    EXPECT_EQ(TraceOfRecord(c.captured), RecordTrace(0, bodies, "ref 16 0 0 0"));
  }
}

/* The reference holds the newest entry's start, high half first: catches a 32-bit offset, the
 * halves swapped, and the wrong entry taken. */
TEST_F(Record, ReferenceHoldsTheNewestStart) {
  MessageIndexEntry index[3] = {{5, 6}, {7, 8}, {(1ULL << 32) + 16, (1ULL << 32) + 99}};
  Captured c = {"", "", false, "", false};
  rec.Clear();
  EmitRecord(c, index, 3);
  EXPECT_NE(rec.Trace().find("\nref 16 0 1 16\n"), std::string::npos) << rec.Trace();

  rec.Clear();
  EmitRecord(c, index, 2);
  EXPECT_NE(rec.Trace().find("\nref 16 0 0 7\n"), std::string::npos) << rec.Trace();
}

/* Field numbers run on across records: catches a reset, or opening and closing one field with
 * different numbers. */
TEST_F(Record, FieldNumbersRunOnAcrossRecords) {
  Captured c = {"Subject: a", "b", false, "c", false};
  MessageIndexEntry index[2] = {{10, 20}, {30, 40}};
  const std::string bodies[3] = {"chars a\n", "chars b\n", "chars c\n"};
  inst->FieldSeq = 0;
  rec.Clear();
  EmitRecord(c, index, 1);
  EmitRecord(c, index, 2);
  EXPECT_EQ(rec.Trace(),
            RecordTrace(0, bodies, "ref 16 0 0 10") + RecordTrace(3, bodies, "ref 16 0 0 30"));
  EXPECT_EQ(inst->FieldSeq, 6u);
}

/* The record's result is exactly the break's answer, all 32 bits of it. */
TEST_F(Record, ResultIsTheBreaksAnswer) {
  Captured c = {"", "", false, "", false};
  MessageIndexEntry entry = {0, 1};
  rec.breakAnswers = {0, 2, 7, 0x10002, -1};
  for (int32_t answer : rec.breakAnswers) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(EmitRecord(c, &entry, 1), answer);
  }
}

/* A decoder that cannot get its scratch copy drops the rest of that field only: the field is
 * closed and the record goes on. */
TEST_F(Record, ScratchFailureEndsOnlyThatField) {
  Captured c = {"Subject: ab=?x?Q?cd?=ef", "From: =?x?Q?g?=", true, "", false};
  harness::MemoryFailAt(harness::FAULT_ALLOC, 1, false);
  const std::string bodies[3] = {"chars ab\n", "charset 0x14B00000\nchars g\n", ""};
  EXPECT_EQ(TraceOfRecord(c), RecordTrace(0, bodies, "ref 16 0 0 0"));
}

}  // namespace
