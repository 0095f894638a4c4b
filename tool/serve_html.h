/* An HTML part of a message made fit to show in serve's reading pane. The page shows it in a
 * sandboxed frame whose response forbids scripts and every fetch but data: images, so that
 * is what keeps it harmless; this pass adds what the reader should see on top: remote images
 * replaced by a placeholder that shows the image's address on request, images that name a part
 * of the message (cid:) put in as data, and scripts, event handlers, refreshes and base
 * addresses taken out so that nothing in the page even tries. */
#ifndef MBOX_TOOL_SERVE_HTML_H
#define MBOX_TOOL_SERVE_HTML_H

#include <string>
#include <vector>

namespace tool {

/* A part that a cid: address can name: its Content-ID (without angle brackets), its media type
 * and its decoded bytes. */
struct InlinePart {
  std::string contentId, type, bytes;
};

/* html (UTF-8) made fit to show. Every <img> whose source is not a data: address, or a cid:
 * address of one of inlined, becomes a placeholder that names it and shows its address when
 * opened. Left out: <script>, <noscript>, <iframe>, <object>, <embed> and frames with what they
 * hold, <base>, <link>, <meta http-equiv>, attributes that start with "on", srcset, form
 * actions, javascript: links, and any other address an element would fetch (src, data, href of
 * what is no link, background, poster) unless it is data:; style attributes and elements keep
 * only data: addresses in url() and lose their @import rules. *remoteImages counts the images
 * replaced. Links open in a new tab. */
std::string ShowableHtml(const std::string &html, const std::vector<InlinePart> &inlined,
                         int *remoteImages);

/* text with &, <, >, " and ' written as character references. */
std::string HtmlEscape(const std::string &text);

}  // namespace tool

#endif
