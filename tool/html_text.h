/* An HTML part turned into readable text, for a message that has no plain-text part: tags
 * dropped, blocks and line breaks kept as lines, lists as "* " items, links followed by their
 * address, character references decoded, scripts, styles and comments left out. */
#ifndef MBOX_TOOL_HTML_TEXT_H
#define MBOX_TOOL_HTML_TEXT_H

#include <string>

namespace tool {

/* html is UTF-8 (the part already converted from its charset); so is the result, which ends
 * with one line end unless it is empty. Runs of blanks outside <pre> become one blank, and
 * more than one empty line in a row becomes one. */
std::string HtmlToText(const std::string &html);

}  // namespace tool

#endif
