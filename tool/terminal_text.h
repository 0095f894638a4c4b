/* Text from a mailbox made safe to write to a terminal as lines of text: what show prints of
 * headers, text and part names. It keeps the text's own line ends and tabs, which a body needs,
 * and otherwise shows what a terminal would act on in the notation of tool/escape.h: a mail can
 * carry escape sequences that retitle a window or rewrite the screen, and bidirectional controls
 * that make a line read differently from what it holds. */
#ifndef MBOX_TOOL_TERMINAL_TEXT_H
#define MBOX_TOOL_TERMINAL_TEXT_H

#include <string>

namespace tool {

/* Appends utf8 to out: a tab stays a tab; a line end (LF, CR LF, or a lone CR) becomes LF when
 * keepLines, else a blank; other C0 controls and DEL become \xHH, C1 controls and the
 * characters of IsBidiOrSeparator \uHHHH, bytes that are not UTF-8 \xHH. */
void AppendTerminalSafe(const std::string &utf8, bool keepLines, std::string &out);

/* The same as a new string. */
std::string TerminalSafe(const std::string &utf8, bool keepLines);

}  // namespace tool

#endif
