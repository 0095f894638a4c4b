/* Readers over in-memory bytes with any buffer size, and byte renderings. */
#include "tests/support/reader_fixture.h"

#include <cstdio>

namespace testsupport {

const std::vector<uint32_t> kReaderBufferSizes = {1, 2, 3, 15, 16, 255, 256, 257, 2048};

std::string ReaderMode::Name() const {
  return "buffer " + std::to_string(bufferSize) + (only32 ? ", 32-bit" : ", 64-bit");
}

// Yields 18 modes: the nine sizes with 64-bit positioning first, then the same nine with 32-bit
// only.
std::vector<ReaderMode> AllReaderModes() {
  std::vector<ReaderMode> modes;
  for (bool only32 : {false, true}) {
    for (uint32_t size : kReaderBufferSizes) modes.push_back({size, only32});
  }
  return modes;
}

// Works on a copy, so the constructor can set only32 within its initializer list; the separate
// argument overrides whatever the caller's knobs held.
static harness::IoKnobs WithMode(harness::IoKnobs knobs, bool only32) {
  knobs.only32 = only32;
  return knobs;
}

TestReader::TestReader(std::string bytes, uint32_t bufferSize, bool only32, harness::IoKnobs knobs)
    : io_(std::move(bytes), WithMode(knobs, only32)), storage_(ReaderBufferBytes(bufferSize)) {
  // The reader works in storage_'s memory, so the vector must not be resized while the reader is
  // in use.
  ReaderInit(&reader_, io_.Io(), storage_.data(), bufferSize);
}

uint64_t TestReader::HostSeeks() const { return io_.Seeks(); }

std::string Escape(const uint8_t *bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; i++) {
    uint8_t b = bytes[i];
    switch (b) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        // Backslash and quote go out as hex so that plain text can't pass for an escape: a newline
        // gives \n, but a backslash followed by n gives \x5Cn.
        if (b < 0x20 || b >= 0x7F || b == '\\' || b == '"') {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", b);
          out += hex;
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  return out;
}

std::string Escape(const std::string &bytes) {
  return Escape(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string PeekRendering(MboxReader *reader) {
  int32_t c = ReaderGetByte(reader);
  if (c < 0) return "EOF";
  // Puts the byte back so that the next read delivers it again; at EOF there is nothing to put
  // back.
  ReaderUngetByte(reader);
  uint8_t b = static_cast<uint8_t>(c);
  return "'" + Escape(&b, 1) + "'";
}

}  // namespace testsupport
