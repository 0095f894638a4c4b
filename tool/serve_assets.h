/* The page that serve sends: its HTML, script and style, kept in tool/serve_assets/ and turned
 * into this table when the tool is built (cmake/embed_assets.cmake), so the tool needs no files
 * beside it and the page nothing from the network. */
#ifndef MBOX_TOOL_SERVE_ASSETS_H
#define MBOX_TOOL_SERVE_ASSETS_H

#include <cstddef>

namespace tool {

struct ServeAsset {
  const char *path; /* "/", "/app.js" */
  const char *type; /* the Content-Type */
  const unsigned char *bytes;
  size_t size;
};

extern const ServeAsset kServeAssets[];
extern const size_t kServeAssetCount;

}  // namespace tool

#endif
