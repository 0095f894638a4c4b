/* Text from a mailbox made safe to write to a terminal: what show prints of headers, text and
 * part names. A mail can carry escape sequences that retitle a window or rewrite the screen,
 * and bidirectional controls that make a line read differently from what it holds; both come
 * out as visible notation instead. */
#ifndef MBOX_TOOL_TERMINAL_TEXT_H
#define MBOX_TOOL_TERMINAL_TEXT_H

#include <string>

namespace tool {

/* Appends utf8 to out with every control character shown: C0 controls and DEL in caret
 * notation ("^[" for ESC, "^?" for DEL), C1 controls and the bidirectional controls (U+061C,
 * U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) as "<U+202E>". A tab stays a tab; a line
 * end (LF, CR LF, or a lone CR) becomes LF when keepLines, else a blank. Bytes that are not
 * UTF-8 become U+FFFD. */
void AppendTerminalSafe(const std::string &utf8, bool keepLines, std::string &out);

/* The same as a new string. */
std::string TerminalSafe(const std::string &utf8, bool keepLines);

}  // namespace tool

#endif
