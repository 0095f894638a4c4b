/* What serve checks of a request and sends with a download, kept apart from the server so
 * that each rule can be tested alone: the token compared in constant time, the Host header,
 * loopback addresses, the name a download is saved under, and new tokens. */
#ifndef MBOX_TOOL_SERVE_CHECKS_H
#define MBOX_TOOL_SERVE_CHECKS_H

#include <string>

namespace tool {

/* Whether given equals token, in a time that depends on their lengths only. */
bool TokenMatches(const std::string &given, const std::string &token);

/* Whether a Host header value names this server: "localhost" or an IP address literal
 * ("127.0.0.1", "[::1]"), with port when the header gives one (browsers always do for a port
 * other than 80). A DNS name other than localhost is refused: a page that a rebound name
 * brought here must not be served. */
bool HostAllowed(const std::string &host, int port);

/* Whether text is a loopback address: 127.0.0.0/8, ::1, localhost. */
bool IsLoopbackAddress(const std::string &text);

/* The Content-Disposition of a download: "attachment", the name made safe (no directory
 * parts, no controls), as a quoted ASCII name and as an RFC 5987 UTF-8 name. */
std::string AttachmentDisposition(const std::string &name, const std::string &fallback);

/* A new secret: 32 random bytes as 64 hexadecimal digits. false when no randomness is to be
 * had. */
bool NewToken(std::string *token);

}  // namespace tool

#endif
