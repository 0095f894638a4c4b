/* Text on its way out of the tool, made safe for where it goes. Mailboxes and file names hold
 * any bytes, and a terminal acts on some of them: escape sequences (ESC, CSI), the bell, OSC 52
 * (which writes the clipboard), line ends that forge rows, bidirectional controls that make a
 * name display reversed. Each output form gets its own rule: visible escapes for a terminal's
 * messages, blanks in a table's cells, replacement characters in CSV, exact escapes in JSON.
 * Also the UTF-8 decoding step that all of them share. */
#ifndef MBOX_TOOL_ESCAPE_H
#define MBOX_TOOL_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tool {

/* The code point of the UTF-8 sequence at text[i], advancing i past it. A byte that begins no
 * well-formed sequence (a stray continuation byte, an overlong or surrogate form, a cut
 * sequence) gives U+FFFD and advances by one; *valid (when given) says which it was. */
uint32_t NextCodePoint(const std::string &text, size_t &i, bool *valid = nullptr);

/* Whether text is well-formed UTF-8 throughout. */
bool IsValidUtf8(const std::string &text);

/* C0 controls, DEL and the C1 controls U+0080 to U+009F. */
bool IsControlCharacter(uint32_t cp);

/* The characters that reorder text on display: ALM, LRM, RLM, the embeddings and overrides
 * U+202A to U+202E, the isolates U+2066 to U+2069, and the line and paragraph separators, which
 * some terminals take as line ends. */
bool IsBidiOrSeparator(uint32_t cp);

/* Appends text for a terminal line: TAB, LF and CR as \t \n \r, other C0 controls and DEL as
 * \xHH, C1 controls and the characters of IsBidiOrSeparator as \uHHHH, bytes that are not UTF-8
 * as \xHH. Everything else, backslashes included, goes over unchanged. */
void AppendTerminalText(const std::string &text, std::string &out);
std::string TerminalText(const std::string &text);

/* Appends a CSV field's text with every control character other than TAB, CR and LF replaced
 * by U+FFFD; a raw byte 0x80 to 0x9F that is not part of a UTF-8 sequence counts as a C1
 * control. Other bytes, valid or not, are kept. */
void AppendCsvText(const std::string &text, std::string &out);

/* A JSON string literal for text: quote, backslash and the controls of IsControlCharacter
 * escaped (\n, \r, \t or \u00HH), the characters of IsBidiOrSeparator as \uHHHH, so that the
 * literal is safe to show and decodes to the same code points. A byte that is not UTF-8 becomes
 * U+FFFD: callers that must keep such bytes exact add a HexBytes field beside it. */
void AppendJsonString(const std::string &text, std::string &out);

/* The bytes as lowercase hexadecimal, two digits each: the exact form of a file name that is
 * not UTF-8. */
std::string HexBytes(const std::string &bytes);

}  // namespace tool

#endif
