/* Where extract -o and split write: regular files replaced whole and only on commit, with their
 * permissions kept or private ones for new files; devices, FIFOs and open descriptors written in
 * place; links followed as cp follows them; the input never written over. */
#include "tool/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Dir {
 public:
  Dir() {
    char tmpl[] = "/tmp/mboxfilter-out-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  /* The names in the directory, sorted, for "no temporary file left". */
  std::string Listing() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &n : names) text += n + " ";
    return text;
  }

 private:
  std::string path_;
};

std::string Read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Write(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

bool WriteFd(int fd, const std::string &bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

tool::FileIdentity IdentityOfPath(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  tool::FileIdentity id = tool::IdentityOf(fd);
  if (fd >= 0) close(fd);
  return id;
}

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

/* A new file appears only on commit, whole, private less the umask; nothing else is left. */
TEST(OutputFile, NewFileAppearsOnCommitWithPrivateMode) {
  struct UmaskCase {
    mode_t mask, expected;
  };
  for (UmaskCase c : {UmaskCase{022, 0600}, UmaskCase{077, 0600}, UmaskCase{0277, 0400}}) {
    SCOPED_TRACE(c.mask);
    Dir dir;
    mode_t old = umask(c.mask);
    tool::OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(dir / "m.eml", tool::FileIdentity(), true, &error)) << error;
    umask(old);
    EXPECT_FALSE(out.InPlace());
    ASSERT_TRUE(WriteFd(out.Fd(), "message\n"));
    EXPECT_FALSE(fs::exists(dir / "m.eml"));
    ASSERT_TRUE(out.Commit(&error)) << error;
    EXPECT_EQ(Read(dir / "m.eml"), "message\n");
    EXPECT_EQ(ModeOf(dir / "m.eml") & 07777, c.expected);
    EXPECT_EQ(dir.Listing(), "m.eml ");
  }
}

/* Replacing keeps the old file's permissions; a discarded copy leaves the old file whole. */
TEST(OutputFile, ReplacedFileKeepsItsMode) {
  Dir dir;
  Write(dir / "m.eml", "old\n");
  chmod((dir / "m.eml").c_str(), 0640);
  std::string error;
  {
    tool::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "m.eml", tool::FileIdentity(), true, &error)) << error;
    ASSERT_TRUE(WriteFd(out.Fd(), "half"));
  }  // discarded
  EXPECT_EQ(Read(dir / "m.eml"), "old\n");
  EXPECT_EQ(dir.Listing(), "m.eml ");
  tool::OutputFile out;
  ASSERT_TRUE(out.Open(dir / "m.eml", tool::FileIdentity(), true, &error)) << error;
  ASSERT_TRUE(WriteFd(out.Fd(), "new\n"));
  ASSERT_TRUE(out.Commit(&error)) << error;
  EXPECT_EQ(Read(dir / "m.eml"), "new\n");
  EXPECT_EQ(ModeOf(dir / "m.eml") & 07777, 0640u);
}

/* The input is never an output, by whatever name it is reached. */
TEST(OutputFile, InputIsRefusedUnderEveryName) {
  Dir dir;
  Write(dir / "box", "From a@b Mon Jan  6 10:00:00 2025\n\nbody\n");
  link((dir / "box").c_str(), (dir / "hard").c_str());
  symlink("box", (dir / "soft").c_str());
  int fd = open((dir / "box").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  tool::FileIdentity input = tool::IdentityOf(fd);
  ASSERT_TRUE(input.known);
  for (const std::string &name :
       {dir / "box", dir / "hard", dir / "soft", "/dev/fd/" + std::to_string(fd),
        "/proc/self/fd/" + std::to_string(fd)}) {
    SCOPED_TRACE(name);
    tool::OutputFile out;
    std::string error;
    EXPECT_FALSE(out.Open(name, input, true, &error));
    EXPECT_EQ(error, name + ": is the input mailbox; not writing over it");
  }
  close(fd);
  EXPECT_EQ(Read(dir / "box"), "From a@b Mon Jan  6 10:00:00 2025\n\nbody\n");
  EXPECT_EQ(dir.Listing(), "box hard soft ");
}

/* A link is followed to its file, which is replaced while the link stays; a link to nothing
 * and a directory are refused. */
TEST(OutputFile, LinksAreFollowedAsCpFollowsThem) {
  Dir dir;
  fs::create_directory(dir / "sub");
  Write(dir / "sub/target.eml", "old\n");
  chmod((dir / "sub/target.eml").c_str(), 0604);
  symlink("sub/target.eml", (dir / "link").c_str());
  symlink("link", (dir / "link2").c_str());
  symlink("nothing", (dir / "dangling").c_str());
  std::string error;
  tool::OutputFile out;
  ASSERT_TRUE(out.Open(dir / "link2", tool::FileIdentity(), true, &error)) << error;
  ASSERT_TRUE(WriteFd(out.Fd(), "new\n"));
  ASSERT_TRUE(out.Commit(&error)) << error;
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link2")));
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link")));
  EXPECT_EQ(Read(dir / "sub/target.eml"), "new\n");
  EXPECT_EQ(ModeOf(dir / "sub/target.eml") & 07777, 0604u);

  tool::OutputFile bad;
  EXPECT_FALSE(bad.Open(dir / "dangling", tool::FileIdentity(), true, &error));
  EXPECT_EQ(error, dir / "dangling" + ": a symbolic link to nothing; not writing through it");
  EXPECT_FALSE(bad.Open(dir / "sub", tool::FileIdentity(), true, &error));
  EXPECT_EQ(error, dir / "sub" + ": Is a directory");
  EXPECT_FALSE(fs::exists(dir / "nothing"));
}

/* Each name that cannot be written is refused with its own reason and leaves nothing behind.
 * Catches a lookup failure, a link loop or a link into nowhere reported as another one. */
TEST(OutputFile, UnwritableNamesAreRefusedWithTheirReason) {
  Dir dir;
  Write(dir / "file", "x");
  symlink("loop-b", (dir / "loop-a").c_str());
  symlink("loop-a", (dir / "loop-b").c_str());
  symlink("none/m.eml", (dir / "into-nowhere").c_str());
  struct Row {
    std::string path, error;
  };
  const Row rows[] = {
      {"", std::string("'': ") + strerror(ENOENT)},
      {dir / "none/m.eml", dir / "none/m.eml: " + strerror(ENOENT)},
      {dir / "file/m.eml", dir / "file/m.eml: " + strerror(ENOTDIR)},
      {dir / "loop-a", dir / "loop-a: " + strerror(ELOOP)},
      {dir / "into-nowhere",
       dir / "into-nowhere: a symbolic link to nothing; not writing through it"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.path);
    tool::OutputFile out;
    std::string error;
    EXPECT_FALSE(out.Open(r.path, tool::FileIdentity(), true, &error));
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(out.Fd(), -1);
  }
  EXPECT_EQ(dir.Listing(), "file into-nowhere loop-a loop-b ");
}

/* Devices, FIFOs and open descriptors are written in place and never replaced by a file. */
TEST(OutputFile, NonRegularTargetsAreWrittenInPlace) {
  std::string error;
  {
    tool::OutputFile out;
    ASSERT_TRUE(out.Open("/dev/null", tool::FileIdentity(), true, &error)) << error;
    EXPECT_TRUE(out.InPlace());
    EXPECT_TRUE(WriteFd(out.Fd(), "gone\n"));
    EXPECT_TRUE(out.Commit(&error)) << error;
    EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
  }
  {
    tool::OutputFile out;
    ASSERT_TRUE(out.Open("/dev/full", tool::FileIdentity(), true, &error)) << error;
    EXPECT_FALSE(WriteFd(out.Fd(), "x"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(S_ISCHR(ModeOf("/dev/full")));
  }
  Dir dir;
  {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    tool::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "fifo", tool::FileIdentity(), true, &error)) << error;
    EXPECT_TRUE(out.InPlace());
    ASSERT_TRUE(WriteFd(out.Fd(), "through\n"));
    ASSERT_TRUE(out.Commit(&error)) << error;
    char buf[16] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "through\n");
    close(reader);
    EXPECT_TRUE(S_ISFIFO(ModeOf(dir / "fifo")));
  }
  {
    // An open descriptor by its /proc and /dev/fd names: the same open file, appended to, not
    // replaced by a new file under its name.
    Write(dir / "log", "before\n");
    int fd = open((dir / "log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    tool::FileIdentity before = IdentityOfPath(dir / "log");
    for (const std::string &name :
         {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
      SCOPED_TRACE(name);
      tool::OutputFile out;
      ASSERT_TRUE(out.Open(name, tool::FileIdentity(), true, &error)) << error;
      EXPECT_TRUE(out.InPlace());
      ASSERT_TRUE(WriteFd(out.Fd(), "line\n"));
      ASSERT_TRUE(out.Commit(&error)) << error;
    }
    close(fd);
    EXPECT_EQ(Read(dir / "log"), "before\nline\nline\n");
    EXPECT_EQ(IdentityOfPath(dir / "log").ino, before.ino);
  }
  // A symbolic link to a descriptor's name is the descriptor too.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  symlink(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), (dir / "to-pipe").c_str());
  tool::OutputFile out;
  ASSERT_TRUE(out.Open(dir / "to-pipe", tool::FileIdentity(), true, &error)) << error;
  EXPECT_TRUE(out.InPlace());
  ASSERT_TRUE(WriteFd(out.Fd(), "piped"));
  ASSERT_TRUE(out.Commit(&error)) << error;
  close(fds[1]);
  char buf[16] = {};
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 5);
  close(fds[0]);
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "to-pipe")));
}

/* Without replace an existing name is never overwritten, and nothing is left behind. */
TEST(OutputFile, NoReplaceKeepsAnExistingFile) {
  Dir dir;
  Write(dir / "0003.eml", "mine");
  tool::OutputFile out;
  std::string error;
  ASSERT_TRUE(out.Open(dir / "0003.eml", tool::FileIdentity(), false, &error)) << error;
  ASSERT_TRUE(WriteFd(out.Fd(), "theirs"));
  EXPECT_FALSE(out.Commit(&error));
  EXPECT_EQ(error, dir / "0003.eml" + ": file exists (use --force to replace it)");
  out.Discard();
  EXPECT_EQ(Read(dir / "0003.eml"), "mine");
  EXPECT_EQ(dir.Listing(), "0003.eml ");
}

}  // namespace
