/* serve's request checks and download names. */
#include "tool/serve_checks.h"

#include <arpa/inet.h>
#include <errno.h>
#include <strings.h>
#include <sys/random.h>

#include <cstdint>
#include <cstring>

#include "tool/command_line.h"
#include "tool/safe_name.h"

namespace tool {

// Unequal lengths start diff at 1, so a matching prefix still fails. Each XOR leaves bits where
// two bytes differ and OR keeps them. An empty token matches nothing, not even an empty given.
bool TokenMatches(const std::string &given, const std::string &token) {
  // Every byte is looked at whatever the first difference, so the time tells nothing of it.
  unsigned char diff = given.size() == token.size() ? 0 : 1;
  size_t n = given.size() < token.size() ? given.size() : token.size();
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0 && !token.empty();
}

bool IsLoopbackAddress(const std::string &text) {
  if (strcasecmp(text.c_str(), "localhost") == 0) return true;
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool HostAllowed(const std::string &host, int port) {
  std::string name, rest;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    // "[::1]:8080" has its bracket at 4, so name is "::1" and rest ":8080". Brackets come first
    // because an IPv6 address has colons of its own.
    name = host.substr(1, close - 1);
    rest = host.substr(close + 1);
    in6_addr v6;
    if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
  } else {
    size_t colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != std::string::npos) rest = host.substr(colon);
    in_addr v4;
    if (strcasecmp(name.c_str(), "localhost") != 0 && inet_pton(AF_INET, name.c_str(), &v4) != 1)
      return false;
  }
  // Without a port the header means 80, so a bare "localhost" passes only when port is 80.
  uint64_t given = 80;
  if (!rest.empty() && (rest[0] != ':' || !ParseUnsigned(rest.substr(1), 65535, &given)))
    return false;
  return given == static_cast<uint64_t>(port);
}

std::string AttachmentDisposition(const std::string &name, const std::string &fallback) {
  std::string safe = SafeFileName(name, fallback);
  std::string ascii, encoded;
  for (unsigned char c : safe) {
    // The two bytes of "é" become "__" here and "%C3%A9" in encoded; quotes and backslashes would
    // break the quoted form.
    ascii.push_back(c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? static_cast<char>(c) : '_');
    if (isalnum(c) || strchr("!#$&+-.^_`|~", c) != nullptr) {
      encoded.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += buf;
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

bool NewToken(std::string *token) {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from got until 32 are in.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  token->clear();
  for (unsigned char b : bytes) {
    token->push_back(kHex[b >> 4]);
    token->push_back(kHex[b & 15]);
  }
  return true;
}

}  // namespace tool
