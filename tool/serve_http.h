/* serve's HTTP side, over cpp-httplib: the checks of tool/serve_checks on every request (its
 * Host header names this server by an address, and it carries the secret token, in a cookie
 * set on the first visit or as ?token=), the page and its script and style built into the tool, the
 * JSON endpoints for the list, the labels, one message, and the downloads of a part and of a whole
 * message. Only this module sees the library's header; handlers catch every exception, so none
 * reaches the library's threads (nor the filter, which only runs inside the calls they make). */
#ifndef MBOX_TOOL_SERVE_HTTP_H
#define MBOX_TOOL_SERVE_HTTP_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tool/serve_index.h"

namespace tool {

class WebServer {
 public:
  /* mailboxes stay the caller's and must outlive this object. */
  WebServer(const std::vector<ServeMailbox *> &mailboxes, std::string token);
  ~WebServer();
  WebServer(const WebServer &) = delete;
  WebServer &operator=(const WebServer &) = delete;

  /* Binds address (a numeric IPv4 or IPv6 address) on port; port 0 takes a free one, and every
   * address after the first takes the port of the first. false with the reason. */
  bool Bind(const std::string &address, int port, std::string *error);
  /* The port bound, 0 before. */
  int Port() const { return port_; }
  /* Serves on every address bound, each in its own threads, until Stop; returns once every
   * one listens. */
  void Start();
  /* Stops accepting, ends the connections, and waits for the threads. */
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace tool

#endif
