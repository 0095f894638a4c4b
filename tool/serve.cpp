/* mboxfilter serve: the mailboxes opened and scanned, the server bound and started, the
 * address printed, the browser started on request, and everything stopped in order at a
 * signal. */
#include "tool/serve.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tool/mail_headers.h"
#include "tool/serve_checks.h"
#include "tool/serve_http.h"
#include "tool/serve_index.h"

// Handed to posix_spawnp so that the browser inherits the environment, where it finds the desktop
// session.
extern char **environ;

namespace tool {

const char kServeHelp[] =
    "Usage: mboxfilter serve FILE... [--port N] [--open] [--listen ADDR]\n"
    "The mailboxes in a web page: a list of the messages that can be sorted by date, sender\n"
    "or subject and searched, the labels of an account export to pick from, and a reading\n"
    "pane with the decoded headers, the text, the HTML shown safely and the attachments to\n"
    "download. The list fills while the mailboxes are first read.\n"
    "\n"
    "The first line on standard output is the page's address with its secret token:\n"
    "  http://127.0.0.1:PORT/?token=...\n"
    "Every request must carry the token (the page keeps it in a cookie), and name the server\n"
    "by an address (127.0.0.1, [::1] or localhost), not by another host name. SIGINT (Ctrl-C),\n"
    "SIGTERM or SIGHUP stop the server; the exit status is then 0.\n"
    "\n"
    "  --port N       listen on port N (default 0: a free port)\n"
    "  --open         start the desktop's browser on the page (xdg-open)\n"
    "  --listen ADDR  listen on the numeric address ADDR instead of 127.0.0.1 and ::1; any\n"
    "                 address that is not loopback lets other machines try the server, and\n"
    "                 is warned of\n"
    "\n"
    "Search words, each of which must match (extended regular expressions, case ignored):\n"
    "  WORD           the sender or the subject (and the text, with \"in text\" ticked)\n"
    "  from:RE  subject:RE  body:RE   that field alone (body: reads every message)\n"
    "  since:DATE  until:DATE         as --since and --until take them\n"
    "  label:NAME                     a label of the X-Gmail-Labels field\n"
    "Write a value with blanks in double quotes: subject:\"weekly report\".\n";

std::string CheckServeOperands(Options *opt) {
  if (opt->operands.empty()) return "no mailbox named";
  const std::string &listen = opt->serve.listen;
  if (!listen.empty()) {
    // Sixteen bytes hold either kind of address. The converted value is thrown away, as only the
    // syntax matters here; inet_pton looks up no names, so "localhost" is refused.
    unsigned char addr[16];
    if (inet_pton(AF_INET, listen.c_str(), addr) != 1 &&
        inet_pton(AF_INET6, listen.c_str(), addr) != 1) {
      return "--listen needs a numeric IPv4 or IPv6 address, not '" + listen + "'";
    }
  }
  return "";
}

namespace {

/* The address as a URL's host part. A wildcard address is reached through loopback. */
std::string UrlHost(const std::string &address) {
  // A wildcard address is only good for listening, not for a link. An IPv6 address needs brackets
  // because its colons would run into the one before the port: "fe80::1" becomes "[fe80::1]".
  if (address == "0.0.0.0") return "127.0.0.1";
  if (address == "::") return "[::1]";
  if (address.find(':') != std::string::npos) return "[" + address + "]";
  return address;
}

/* Starts the desktop's browser on url through a page in a private directory that sends the
 * browser on, so that the token never stands in a command line that other users can read.
 * The directory is removed when the server stops. */
class BrowserStart {
 public:
  ~BrowserStart() {
    // The file goes first, since rmdir removes only an empty directory. WNOHANG collects a child
    // that has ended but does not hold up the exit for one still running.
    if (!file_.empty()) unlink(file_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
    if (child_ > 0) waitpid(child_, nullptr, WNOHANG);
  }

  void Start(const std::string &url) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mboxfilter-serve-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a writable buffer with its own
    // terminating zero. The directory it makes is open to its owner alone.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      Report(ErrnoText("--open: cannot make a directory for the browser", errno));
      return;
    }
    // Both names are stored before the file is made, so the destructor cleans up after a failure
    // further down as well.
    dir_ = buf.data();
    file_ = dir_ + "/open.html";
    std::string page =
        "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
        "content=\"0;url=" +
        url + "\"><title>mboxfilter</title><a href=\"" + url + "\">Open the mailbox</a>\n";
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || !WriteAll(fd, page.data(), page.size())) {
      // The message is built before close is called, because close could change errno.
      Report(ErrnoText("--open: " + file_, errno));
      if (fd >= 0) close(fd);
      return;
    }
    close(fd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child would otherwise share the server's streams, and its chatter could land in the
    // standard output that carries the address line.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "xdg-open";
    std::vector<char> arg(file_.begin(), file_.end());
    arg.push_back('\0');
    char *argv[] = {program, arg.data(), nullptr};
    int rc = posix_spawnp(&child_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno. child_ has no dependable
    // value after a failure, so it is put back to 0 and the destructor waits for nothing.
    if (rc != 0) {
      child_ = 0;
      Report("--open: cannot start xdg-open (" + std::string(strerror(rc)) +
             "); open the address above in a browser");
    }
  }

 private:
  std::string dir_, file_;
  pid_t child_ = 0;
};

/* Waits for SIGINT, SIGTERM or SIGHUP. They are blocked in every thread (the caller blocked
 * them before it started any), so they stay pending until taken here. */
void WaitForStopSignal(const sigset_t &stops) {
  // sigwaitinfo can fail with EINTR without having taken one of these signals, so it is called
  // again.
  while (sigwaitinfo(&stops, nullptr) < 0) {
  }
  // A signal taken this way runs no handler, so the flag has to be set here.
  gInterrupted = true;
}

}  // namespace

int RunServe(const Library &lib, const Options &opt) {
  MimeInit();
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  // A new thread inherits the mask of the one that creates it, so this must come before the
  // mailboxes and the server start. A thread with these signals unblocked could receive one and
  // end the process without the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  // A browser that goes away mid-response must not end the server.
  signal(SIGPIPE, SIG_IGN);

  // owned holds the mailboxes, and the plain pointers are what the server works with. owned is
  // declared before the server, so on an early return the server is destroyed first.
  std::vector<std::unique_ptr<ServeMailbox>> owned;
  std::vector<ServeMailbox *> mailboxes;
  for (const std::string &name : opt.operands) {
    owned.emplace_back(new ServeMailbox(lib, name, opt.guess8Bit));
    std::string error;
    if (!owned.back()->Start(&error)) {
      Report(error);
      return EXIT_RUNTIME;
    }
    mailboxes.push_back(owned.back().get());
  }

  std::string token;
  if (!NewToken(&token)) {
    Report("cannot make a secret token: no randomness to be had");
    return EXIT_RUNTIME;
  }
  WebServer server(mailboxes, token);
  std::string error;
  const ServeOptions &so = opt.serve;
  std::string shownAddress = so.listen.empty() ? "127.0.0.1" : so.listen;
  // This first address must bind or the command fails. When the port asked for is 0, server.Port()
  // afterwards gives the one really taken, which the second Bind and the URL both need.
  if (!server.Bind(shownAddress, static_cast<int>(so.port), &error)) {
    Report(error);
    return EXIT_RUNTIME;
  }
  if (so.listen.empty()) {
    // ::1 as well where the machine has IPv6, on the same port; without it 127.0.0.1 serves.
    std::string ignored;
    server.Bind("::1", server.Port(), &ignored);
  } else if (!IsLoopbackAddress(so.listen)) {
    Report("warning: listening on " + so.listen +
           ", which other machines may reach: the token is all that keeps them from the "
           "mailboxes, and the connection is not encrypted");
  }
  server.Start();

  std::string url =
      "http://" + UrlHost(shownAddress) + ":" + std::to_string(server.Port()) + "/?token=" + token;
  std::string line = url + "\n";
  // Without this line nobody learns the token, so a failed write ends the command.
  if (!WriteAll(STDOUT_FILENO, line.data(), line.size())) {
    Report(ErrnoText("standard output", errno));
    server.Stop();
    return EXIT_RUNTIME;
  }
  // Lives until the function returns, so its page stays in place for a slow browser the whole time
  // the server runs.
  BrowserStart browser;
  if (so.open) browser.Start(url);

  WaitForStopSignal(stops);
  // The server stops before the mailboxes it reads from, and they are freed last. After
  // owned.clear() the pointers in mailboxes dangle, so neither they nor the server may be used
  // again.
  server.Stop();
  for (ServeMailbox *box : mailboxes) box->Stop();
  owned.clear();
  // A second stop signal sent during the shutdown has stayed pending and is delivered only now,
  // when the mailboxes are already closed.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return EXIT_OK;
}

}  // namespace tool
