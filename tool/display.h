/* The short forms of a message's fields that the table shows in its narrow columns: the date
 * as year, month, day, hour and minute, and the sender's display name. */
#ifndef MBOX_TOOL_DISPLAY_H
#define MBOX_TOOL_DISPLAY_H

#include <string>

namespace tool {

/* "2020-07-30 13:41" for a Date header ("Thu, 30 Jul 2020 13:41:07 +0200", with or without the
 * weekday, seconds or zone, a two-digit year read as RFC 5322's obsolete form) or an envelope
 * date ("Thu Jul 30 13:41:07 2020"), in the message's own zone: the clock time as written,
 * since converting would hide when the sender wrote it. Text that does not parse as either is
 * returned unchanged. */
std::string ShortDate(const std::string &date);

/* The name a reader knows the sender by: the display name of "Name <address>" (quotes and
 * backslash escapes removed), the comment of "address (Name)", else the address itself (without
 * angle brackets). Of several mailboxes, the first. Blanks around the result are trimmed. */
std::string SenderName(const std::string &from);

}  // namespace tool

#endif
