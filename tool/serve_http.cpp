/* serve's HTTP server: request checks, the built-in page, the JSON endpoints and downloads.
 *
 * Sections: cookies; JSON; responses; the endpoints; the server. */
#include "tool/serve_http.h"

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tool/command_line.h"
#include "tool/escape.h"
#include "tool/serve_assets.h"
#include "tool/serve_checks.h"
#include "tool/serve_html.h"

namespace tool {

// ---------------------------------------------------------------- cookies

namespace {

/* The value of cookie name in a Cookie header ("a=1; b=2"), or "". */
std::string CookieValue(const std::string &header, const std::string &name) {
  // Walks the pairs between semicolons and returns the first match. In "a=1; b=2" the second pair
  // is cut as " b=2" and loses its blank before the comparison. The whole text before the first
  // '=' must equal name, and a value may itself contain '='.
  size_t i = 0;
  while (i < header.size()) {
    size_t end = header.find(';', i);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(i, end - i);
    size_t start = pair.find_first_not_of(' ');
    if (start != std::string::npos) pair.erase(0, start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.compare(0, eq, name) == 0) return pair.substr(eq + 1);
    i = end + 1;
  }
  return "";
}

// ---------------------------------------------------------------- JSON

void AppendNumber(uint64_t n, std::string &out) { out += std::to_string(n); }

// The last character written decides the comma: none straight after '{', one after anything else.
// So out must already hold the opening brace, and array elements need their commas from the
// caller. The key is not escaped and has to be a plain literal.
void AppendKey(const char *key, std::string &out) {
  if (out.back() != '{') out.push_back(',');
  out.push_back('"');
  out += key;
  out += "\":";
}

void AppendField(const char *key, const std::string &value, std::string &out) {
  AppendKey(key, out);
  AppendJsonString(value, out);
}

void AppendField(const char *key, uint64_t value, std::string &out) {
  AppendKey(key, out);
  AppendNumber(value, out);
}

void AppendFlag(const char *key, bool value, std::string &out) {
  AppendKey(key, out);
  out += value ? "true" : "false";
}

// The date and zone go through to_string directly, since the unsigned AppendField would turn a
// negative number into a huge one. A row without a date gets null, which keeps it distinct from a
// date of 0.
void AppendRow(const ServeRow &row, std::string &out) {
  out += "{";
  AppendField("n", row.number, out);
  AppendKey("date", out);
  out += row.hasDate ? std::to_string(row.date) : "null";
  AppendKey("zone", out);
  out += std::to_string(row.zone);
  AppendField("sender", row.sender, out);
  AppendField("from", row.from, out);
  AppendField("subject", row.subject, out);
  AppendField("size", row.end - row.offset, out);
  AppendFlag("att", row.attachment, out);
  out += "}";
}

// ---------------------------------------------------------------- responses

/* What every response carries: nothing is cached (a mailbox's messages are private), nothing
 * is guessed from content, no address leaves in a Referer. */
void SetCommonHeaders(httplib::Response &res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

/* The page itself: its own script and style only, frames only from here, never framed. */
const char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-src 'self'; form-action 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

/* A message's HTML: no script, nothing fetched, images only from data: (and cid:, which the
 * page never resolves), inline style; shown only in a frame of the page. */
const char kHtmlPolicy[] =
    "default-src 'none'; img-src data: cid:; style-src 'unsafe-inline'; "
    "frame-ancestors 'self'; sandbox allow-popups allow-popups-to-escape-sandbox";

void SendText(httplib::Response &res, int status, const std::string &text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void SendJson(httplib::Response &res, const std::string &json) {
  res.status = 200;
  res.set_content(json, "application/json; charset=utf-8");
}

// The JSON endpoints report failure in this form, {"error":"..."}, while addresses that a browser
// opens directly, such as downloads and message HTML, answer through SendText.
void SendProblem(httplib::Response &res, int status, const std::string &problem) {
  std::string json = "{";
  AppendField("error", problem, json);
  json += "}";
  res.status = status;
  res.set_content(json, "application/json; charset=utf-8");
}

/* A scratch file sent as a download; the file is closed when the response is done with. */
void SendFile(httplib::Response &res, ServePartFile &file, const std::string &fallbackName) {
  // The descriptor is taken out of file, so from here on this function alone has to see it closed:
  // at once for an empty file, otherwise in the release callback.
  int fd = file.fd;
  file.fd = -1;
  res.status = 200;
  res.set_header("Content-Disposition", AttachmentDisposition(file.fileName, fallbackName));
  res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
  // An empty file gets no content provider, so no release callback would ever close the
  // descriptor.
  if (file.size == 0) {
    close(fd);
    res.set_content("", "application/octet-stream");
    return;
  }
  res.set_content_provider(
      static_cast<size_t>(file.size), "application/octet-stream",
      [fd](size_t offset, size_t length, httplib::DataSink &sink) {
        // The library calls this again with a later offset until file.size bytes are sent. With
        // full reads, 150000 bytes go out as 65536, 65536 and 18928. A short read only means one
        // more call. pread takes its position from offset, so no file position has to be kept
        // between calls.
        char buf[64 * 1024];
        size_t n = length < sizeof buf ? length : sizeof buf;
        ssize_t got = pread(fd, buf, n, static_cast<off_t>(offset));
        // End of file before the promised size counts as failure too: the length is already
        // announced, so the transfer can only be broken off.
        if (got <= 0) return false;
        sink.write(buf, static_cast<size_t>(got));
        return true;
      },
      [fd](bool) { close(fd); });
}

/* A number from a path or a parameter, at most max. */
bool NumberOf(const std::string &text, uint64_t max, uint64_t *value) {
  return ParseUnsigned(text, max, value);
}

}  // namespace

// ---------------------------------------------------------------- the endpoints

struct WebServer::Impl {
  // A mailbox's index here is its id in the addresses, so the order must not change while serving.
  // The pointers are borrowed: nothing here deletes them, and they must outlive the server.
  std::vector<ServeMailbox *> mailboxes;
  std::string token;
  std::string cookieName;
  // The port a Host header must name, shared by all the servers and set by Bind.
  int port = 0;
  // One for each address that Bind succeeded on; threads gets one entry for each of these in
  // Start.
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;

  ServeMailbox *Mailbox(const std::string &id) const {
    uint64_t n;
    // NumberOf accepts its maximum, so with two mailboxes "2" passes it and is refused by the
    // second test. Passing size() - 1 instead would wrap around when there are no mailboxes.
    if (!NumberOf(id, mailboxes.size(), &n) || n >= mailboxes.size()) return nullptr;
    return mailboxes[n];
  }

  httplib::Server::HandlerResponse Check(const httplib::Request &req, httplib::Response &res);
  void Routes(httplib::Server &server);
  void Files(httplib::Response &res) const;
  void Records(ServeMailbox &box, const httplib::Request &req, httplib::Response &res) const;
  void Labels(ServeMailbox &box, httplib::Response &res) const;
  void Message(ServeMailbox &box, uint64_t number, httplib::Response &res) const;
  void Html(ServeMailbox &box, uint64_t number, uint64_t part, httplib::Response &res) const;
  void Part(ServeMailbox &box, uint64_t number, uint64_t part, httplib::Response &res) const;
  void Raw(ServeMailbox &box, uint64_t number, httplib::Response &res) const;
};

/* Before any route: the Host header, then the token. The first visit brings the token in the
 * address; it is then kept in a cookie and the address loses it. */
httplib::Server::HandlerResponse WebServer::Impl::Check(const httplib::Request &req,
                                                        httplib::Response &res) {
  // Set before the first decision, so that refusals and the redirect carry these headers as well.
  SetCommonHeaders(res);
  if (!HostAllowed(req.get_header_value("Host"), port)) {
    SendText(res, 403, "Forbidden: this server answers only to its own address");
    return httplib::Server::HandlerResponse::Handled;
  }
  // A token in the address wins over the cookie, so a wrong one is refused even when the browser
  // holds a good cookie.
  std::string given = req.has_param("token")
                          ? req.get_param_value("token")
                          : CookieValue(req.get_header_value("Cookie"), cookieName);
  if (!TokenMatches(given, token)) {
    SendText(res, 403, "Forbidden: open the address with its token that mboxfilter serve printed");
    return httplib::Server::HandlerResponse::Handled;
  }
  // Only a GET of the page itself trades the token for a cookie. Another path with a valid token
  // in its address goes on to its route, and no cookie is set.
  if (req.has_param("token") && req.path == "/" && req.method == "GET") {
    res.set_header("Set-Cookie", cookieName + "=" + token +
                                     "; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000");
    // 303 makes the browser fetch "/" anew, this time with the cookie. That request has no token
    // parameter, so it passes this branch and cannot loop.
    res.set_redirect("/", 303);
    return httplib::Server::HandlerResponse::Handled;
  }
  // Unhandled lets the library go on to the routes; it is the one way past this check.
  return httplib::Server::HandlerResponse::Unhandled;
}

void WebServer::Impl::Files(httplib::Response &res) const {
  std::string json = "{\"files\":[";
  for (size_t i = 0; i < mailboxes.size(); ++i) {
    const ServeMailbox &box = *mailboxes[i];
    if (i > 0) json += ",";
    json += "{";
    AppendField("id", i, json);
    std::string base = box.Name();
    size_t slash = base.find_last_of('/');
    // "/var/mail/box" is shown as "box". A name that ends in a slash is kept whole, since cutting
    // it would leave nothing.
    if (slash != std::string::npos && slash + 1 < base.size()) base = base.substr(slash + 1);
    AppendField("name", base, json);
    AppendField("path", box.Name(), json);
    AppendField("size", box.Size(), json);
    AppendField("messages", box.Count(), json);
    AppendField("scanned", box.ScannedBytes(), json);
    AppendFlag("scanning", box.Scanning(), json);
    AppendField("error", box.ScanError(), json);
    json += "}";
  }
  json += "]}";
  SendJson(res, json);
}

void WebServer::Impl::Records(ServeMailbox &box, const httplib::Request &req,
                              httplib::Response &res) const {
  // get_param_value gives an empty string for an absent parameter, so a bare request asks for no
  // text, no label, no body search and ascending order.
  ServeQuery query;
  query.text = req.get_param_value("q");
  query.label = req.get_param_value("label");
  query.body = req.get_param_value("body") == "1";
  std::string sort = req.get_param_value("sort");
  // An unknown or absent sort falls back to the message number instead of being refused, unlike a
  // malformed start or count below.
  query.sort = sort == "date"      ? SORT_DATE
               : sort == "sender"  ? SORT_SENDER
               : sort == "subject" ? SORT_SUBJECT
                                   : SORT_NUMBER;
  query.descending = req.get_param_value("order") == "desc";
  // These defaults stand only when the parameter is absent. One that is present but unreadable or
  // too large gets a 400.
  uint64_t start = 0, count = 100;
  if (req.has_param("start") && !NumberOf(req.get_param_value("start"), UINT32_MAX, &start)) {
    SendProblem(res, 400, "start needs a row number");
    return;
  }
  if (req.has_param("count") && !NumberOf(req.get_param_value("count"), 1000, &count)) {
    SendProblem(res, 400, "count needs a number of rows up to 1000");
    return;
  }
  ServePage page;
  std::string problem;
  // A query the mailbox cannot answer is reported as the client's mistake, with the mailbox's own
  // explanation.
  if (!box.Page(query, start, count, &page, &problem)) {
    SendProblem(res, 400, problem);
    return;
  }
  std::string json = "{";
  AppendField("total", page.total, json);
  AppendFlag("complete", page.complete, json);
  AppendField("searched", page.searched, json);
  // The count of the whole mailbox, asked for after the page was built; total comes from the page
  // itself.
  AppendField("messages", box.Count(), json);
  AppendField("start", start, json);
  AppendKey("rows", json);
  json += "[";
  // Each row opens with its own '{', so AppendKey starts afresh inside it and only the commas
  // between rows are written here.
  for (size_t i = 0; i < page.rows.size(); ++i) {
    if (i > 0) json += ",";
    AppendRow(page.rows[i], json);
  }
  json += "]}";
  SendJson(res, json);
}

void WebServer::Impl::Labels(ServeMailbox &box, httplib::Response &res) const {
  std::string json = "{\"labels\":[";
  bool first = true;
  for (const auto &label : box.Labels()) {
    if (!first) json += ",";
    first = false;
    json += "{";
    AppendField("name", label.first, json);
    AppendField("count", label.second, json);
    json += "}";
  }
  json += "]}";
  SendJson(res, json);
}

void WebServer::Impl::Message(ServeMailbox &box, uint64_t number, httplib::Response &res) const {
  ServeMessage m;
  bool missing = false;
  std::string error;
  // missing tells a message that does not exist (404) from one that could not be read (500). The
  // part, HTML and raw endpoints use it the same way.
  if (!box.Message(number, &m, &missing, &error)) {
    SendProblem(res, missing ? 404 : 500, error);
    return;
  }
  std::string json = "{";
  AppendField("number", number, json);
  // Both lists have the same form, so one loop writes them: the first letter of the key picks
  // shown for "headers" and m.all for "all". Headers go out as [name, value] pairs in an array,
  // because an object could not keep repeated names apart.
  for (const char *key : {"headers", "all"}) {
    const std::vector<ServeMessage::Header> &list = key[0] == 'h' ? m.shown : m.all;
    AppendKey(key, json);
    json += "[";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) json += ",";
      json += "[";
      AppendJsonString(list[i].name, json);
      json += ",";
      AppendJsonString(list[i].value, json);
      json += "]";
    }
    json += "]";
  }
  AppendFlag("mime", m.mime, json);
  AppendField("text", m.text, json);
  AppendFlag("textCut", m.textCut, json);
  // Part numbers start at 1 and 0 means no text part, so a textPart of 2 looks at parts[1]. The
  // test for 0 must come first, or the index would wrap around.
  AppendFlag("textFromHtml",
             m.textPart != 0 && m.parts[static_cast<size_t>(m.textPart) - 1].type == "text/html",
             json);
  AppendField("textPart", static_cast<uint64_t>(m.textPart), json);
  AppendField("htmlPart", static_cast<uint64_t>(m.htmlPart), json);
  AppendField("problem", m.problem, json);
  AppendKey("parts", json);
  json += "[";
  for (size_t i = 0; i < m.parts.size(); ++i) {
    const MimePartInfo &p = m.parts[i];
    if (i > 0) json += ",";
    json += "{";
    AppendField("number", static_cast<uint64_t>(p.number), json);
    AppendField("depth", static_cast<uint64_t>(p.depth), json);
    AppendField("type", p.type, json);
    // partSizes runs parallel to parts, so both are read with the same index.
    AppendField("size", m.partSizes[i], json);
    AppendField("name", p.fileName, json);
    AppendFlag("attachment", p.attachment, json);
    AppendFlag("container", p.container, json);
    json += "}";
  }
  json += "]}";
  SendJson(res, json);
}

void WebServer::Impl::Html(ServeMailbox &box, uint64_t number, uint64_t part,
                           httplib::Response &res) const {
  std::string html, error;
  std::vector<InlinePart> inlined;
  bool missing = false;
  // The narrowing to int loses nothing because the route has already refused parts above
  // INT32_MAX. inlined brings back the parts that cid: addresses in this HTML may name.
  if (!box.HtmlPart(number, static_cast<int>(part), &html, &inlined, &missing, &error)) {
    SendText(res, missing ? 404 : 500, error);
    return;
  }
  int remote = 0;
  std::string shown = ShowableHtml(html, inlined, &remote);
  res.status = 200;
  // The policy travels with the response itself, so the sandbox also holds when the address is
  // opened outside the page's frame.
  res.set_header("Content-Security-Policy", kHtmlPolicy);
  res.set_header("X-Frame-Options", "SAMEORIGIN");
  // The body is the message's HTML, so the number of replaced images has to travel in a header.
  res.set_header("X-Remote-Images", std::to_string(remote));
  res.set_content(shown, "text/html; charset=utf-8");
}

void WebServer::Impl::Part(ServeMailbox &box, uint64_t number, uint64_t part,
                           httplib::Response &res) const {
  ServePartFile file;
  bool missing = false;
  std::string error;
  if (!box.Part(number, static_cast<int>(part), &file, &missing, &error)) {
    // A failed call may leave a scratch file open. SendFile is not reached on this path, so it is
    // closed here.
    if (file.fd >= 0) close(file.fd);
    SendText(res, missing ? 404 : 500, error);
    return;
  }
  // The fallback name, such as "part-3.bin", is for a part whose own name gives nothing usable.
  SendFile(res, file, "part-" + std::to_string(part) + ".bin");
}

void WebServer::Impl::Raw(ServeMailbox &box, uint64_t number, httplib::Response &res) const {
  ServePartFile file;
  bool missing = false;
  std::string error;
  // Follows the same ownership rule as Part: close the descriptor on failure, hand it to SendFile
  // on success.
  if (!box.Raw(number, &file, &missing, &error)) {
    if (file.fd >= 0) close(file.fd);
    SendText(res, missing ? 404 : 500, error);
    return;
  }
  SendFile(res, file, "message-" + std::to_string(number) + ".eml");
}

namespace {

/* A handler that turns an exception into a 500 rather than let it reach the library. */
template <typename F>
httplib::Server::Handler Guarded(F f) {
  // f is captured by copy because the returned handler is kept by the server long after Routes has
  // returned.
  return [f](const httplib::Request &req, httplib::Response &res) {
    try {
      f(req, res);
    } catch (const std::exception &e) {
      SendText(res, 500, std::string("Internal error: ") + e.what());
    } catch (...) {
      SendText(res, 500, "Internal error");
    }
  };
}

/* A message number from the path; false (and a 404) when it is no number at all. */
bool PathNumber(const httplib::Request &req, size_t match, uint64_t *value,
                httplib::Response &res) {
  // The route's pattern lets only digits through, so what fails here is a number too large: above
  // 9223372036854775807, the most a signed 64-bit integer holds.
  if (NumberOf(req.matches[match].str(), UINT64_MAX / 2, value)) return true;
  SendText(res, 404, "Not found");
  return false;
}

}  // namespace

void WebServer::Impl::Routes(httplib::Server &server) {
  // Runs ahead of every route, the page's assets included, so the handlers below do no checking of
  // their own. A new route is covered without further work.
  server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
    try {
      return Check(req, res);
    } catch (...) {
      SendText(res, 500, "Internal error");
      // Must be Handled: after an exception the check has not passed, and Unhandled would let the
      // request through to its route.
      return httplib::Server::HandlerResponse::Handled;
    }
  });
  server.set_exception_handler([](const httplib::Request &, httplib::Response &res,
                                  std::exception_ptr) { SendText(res, 500, "Internal error"); });
  for (size_t i = 0; i < kServeAssetCount; ++i) {
    const ServeAsset &asset = kServeAssets[i];
    // Capturing asset by reference is sound because it refers to an element of the static table,
    // not to a loop variable that goes away.
    server.Get(asset.path, Guarded([&asset](const httplib::Request &, httplib::Response &res) {
                 res.status = 200;
                 res.set_header("Content-Security-Policy", kPagePolicy);
                 res.set_header("X-Frame-Options", "DENY");
                 // The size is passed along, so the bytes need no terminating zero and may contain
                 // zeros.
                 res.set_content(reinterpret_cast<const char *>(asset.bytes), asset.size,
                                 asset.type);
               }));
  }
  server.Get("/api/files",
             Guarded([this](const httplib::Request &, httplib::Response &res) { Files(res); }));
  // Each route below names a mailbox by its place on the command line and nothing else: no
  // path from a request ever reaches the file system.
  server.Get(R"(/api/files/([0-9]+)/(records|labels))",
             Guarded([this](const httplib::Request &req, httplib::Response &res) {
               ServeMailbox *box = Mailbox(req.matches[1].str());
               if (box == nullptr) return SendText(res, 404, "No such file");
               if (req.matches[2].str() == "records") return Records(*box, req, res);
               Labels(*box, res);
             }));
  // One pattern serves four requests. For "/api/files/0/messages/12/html/3" the groups are "0",
  // "12", "/html/3", "3" and an empty fifth; "/parts/3" fills the fifth and leaves the fourth
  // empty.
  server.Get(R"(/api/files/([0-9]+)/messages/([0-9]+)(/raw|/html/([0-9]+)|/parts/([0-9]+))?)",
             Guarded([this](const httplib::Request &req, httplib::Response &res) {
               ServeMailbox *box = Mailbox(req.matches[1].str());
               uint64_t number, part;
               if (box == nullptr) return SendText(res, 404, "No such file");
               if (!PathNumber(req, 2, &number, res)) return;
               std::string what = req.matches[3].str();
               // With no suffix the third group is empty, which asks for the message as JSON.
               if (what.empty()) return Message(*box, number, res);
               if (what == "/raw") return Raw(*box, number, res);
               bool html = what.compare(0, 6, "/html/") == 0;
               // The part number is in the group of the alternative that matched; the other one is
               // empty and would give a 404.
               if (!PathNumber(req, html ? 4 : 5, &part, res)) return;
               // Has to come before Html and Part, which cast the number to int.
               if (part > INT32_MAX) return SendText(res, 404, "No such part");
               if (html) return Html(*box, number, part, res);
               Part(*box, number, part, res);
             }));
}

// ---------------------------------------------------------------- the server

WebServer::WebServer(const std::vector<ServeMailbox *> &mailboxes, std::string token)
    : impl_(new Impl) {
  // No server exists yet: the routes and the cookie name are set up in Bind, once the port is
  // known.
  impl_->mailboxes = mailboxes;
  impl_->token = std::move(token);
}

// A std::thread destroyed while still joinable ends the program, so the threads are joined before
// impl_ goes.
WebServer::~WebServer() { Stop(); }

// Call it once for each address, before Start. A failure drops only the new server and leaves the
// port and the earlier servers as they were.
bool WebServer::Bind(const std::string &address, int port, std::string *error) {
  std::unique_ptr<httplib::Server> server(new httplib::Server);
  // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, with which a second server
  // (of the same user) could bind the same port and take half of the connections.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_keep_alive_timeout(2);
  // The routes are all GET and take their input from the address, so no large request body is
  // expected.
  server->set_payload_max_length(64 * 1024);
  // After the first success every later address gets the same port, whatever the caller passes. If
  // port 0 gave 40123 for the first address, the second is bound to 40123 too, because the Host
  // check knows only one port.
  if (port_ != 0) port = port_;
  bool bound;
  // Port 0 lets the system choose a free one, and the chosen number replaces 0 for the steps
  // below.
  if (port == 0) {
    int got = server->bind_to_any_port(address);
    bound = got > 0;
    if (bound) port = got;
  } else {
    bound = server->bind_to_port(address, port);
  }
  if (!bound) {
    *error = "cannot listen on " + address + (port ? " port " + std::to_string(port) : "") + ": " +
             strerror(errno);
    return false;
  }
  port_ = port;
  impl_->port = port;
  // Cookies do not tell ports apart: one server's name must not take another's token.
  impl_->cookieName = "mboxfilter-" + std::to_string(port);
  // The handlers keep a pointer to Impl, which lives on the heap for as long as the WebServer
  // does.
  impl_->Routes(*server);
  impl_->servers.push_back(std::move(server));
  return true;
}

void WebServer::Start() {
  for (auto &server : impl_->servers) {
    httplib::Server *s = server.get();
    // Shared with the thread, which may set it after this loop has moved on. Without it, a server
    // whose listening ended at once would never be seen running and the wait would not finish.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    impl_->threads.emplace_back([s, ended] {
      s->listen_after_bind();
      *ended = true;
    });
    // The library's stop() does nothing to a server that has not begun to listen yet, which
    // would then listen on for ever: Start returns once each one runs (or has ended).
    while (!s->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Every server is told to stop before the first join, so they wind down together; joining first
// would block on a thread still listening. Clearing the list makes a second call harmless, as when
// the destructor follows an explicit Stop.
void WebServer::Stop() {
  for (auto &server : impl_->servers) server->stop();
  for (std::thread &t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
}

}  // namespace tool
