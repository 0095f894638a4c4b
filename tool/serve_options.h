/* The options of serve, kept in the tool's Options. */
#ifndef MBOX_TOOL_SERVE_OPTIONS_H
#define MBOX_TOOL_SERVE_OPTIONS_H

#include <cstdint>
#include <string>

namespace tool {

struct ServeOptions {
  uint32_t port = 0;  /* --port: 0 takes a free one */
  bool open = false;  /* --open: start the desktop's browser on the address */
  std::string listen; /* --listen ADDR: "" for 127.0.0.1 and ::1 */
};

}  // namespace tool

#endif
