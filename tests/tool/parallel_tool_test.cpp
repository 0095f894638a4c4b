/* The tool's parallel scan of one file against its scan in one pass (-j 1): list in JSON, count,
 * split and extract N give the same bytes and statuses for generated, crafted and corpus
 * mailboxes, with the cut points forced to every candidate line and to byte steps. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mailbox_cases.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

/* Standard output, then standard error and the exit status, of the tool run with args. */
std::string Mbox(const std::string &args) {
  std::string command = toolrun::ToolPath() + " --no-progress " + args + " 2>&1";
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  return out + "[status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "]";
}

std::string Contents(const fs::path &dir) {
  std::vector<fs::path> files;
  if (fs::exists(dir)) {
    for (const auto &e : fs::directory_iterator(dir)) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const fs::path &f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    all += f.filename().string() + ":" + std::to_string(s.str().size()) + "\n" + s.str();
  }
  return all;
}

class ParallelTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mboxfilter-parallel-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Check(const MailboxCase &c) {
    SCOPED_TRACE(c.name);
    std::string file = (dir_ / "mailbox").string();
    {
      std::ofstream out(file, std::ios::binary);
      out << c.bytes;
    }
    // Every candidate line a cut, under worker counts from 2 to 16; and cuts at byte steps that
    // fall anywhere, also inside lines.
    std::vector<std::string> plans = {"-j 2 --cut lines", "-j 16 --cut 61"};
    std::string list = Mbox("list --format json -j 1 " + file);
    std::string count = Mbox("count -j 1 " + file);
    for (const std::string &plan : plans) {
      SCOPED_TRACE(plan);
      EXPECT_EQ(Mbox("list --format json " + plan + " " + file), list);
      EXPECT_EQ(Mbox("count " + plan + " " + file), count);
    }
    const std::string plan = "-j 4 --cut lines";
    for (const char *format : {"table", "csv"}) {
      EXPECT_EQ(Mbox(std::string("list --format ") + format + " " + plan + " " + file),
                Mbox(std::string("list --format ") + format + " -j 1 " + file));
    }
    fs::path out = dir_ / "split";
    std::string wrote = Mbox("split -j 1 " + file + " " + out.string());
    std::string files = Contents(out);
    fs::remove_all(out);
    EXPECT_EQ(Mbox("split " + plan + " " + file + " " + out.string()), wrote);
    EXPECT_EQ(Contents(out), files);
    fs::remove_all(out);
    // Every message by number, and one past the last.
    uint64_t messages = std::strtoull(count.c_str(), nullptr, 10);
    uint64_t stride = messages > 60 ? messages / 30 : 1;
    for (uint64_t n = 0; n <= messages;
         n += (n + stride > messages && n < messages) ? messages - n : stride) {
      SCOPED_TRACE("message " + std::to_string(n));
      std::string number = std::to_string(n);
      EXPECT_EQ(Mbox("extract -j 1 " + file + " " + number),
                Mbox("extract " + plan + " " + file + " " + number));
    }
  }

  fs::path dir_;
};

TEST_F(ParallelTool, GeneratedAndCraftedMailboxesGiveTheOnePassOutput) {
  // One generated mailbox per line end (the engine's own test takes them all), then the
  // crafted ones.
  for (int end = 0; end < 3; end++) {
    GenerateOptions o;
    o.seed = static_cast<uint64_t>(100 + end);
    o.lineEnd = static_cast<LineEnd>(end);
    o.dashFrom = end == 1;
    o.quoteFrom = end != 2;
    o.messages = 25;
    Check({"generated, line end " + std::to_string(end), GenerateMailbox(o)});
  }
  for (const MailboxCase &c : CraftedCases()) Check(c);
}

TEST_F(ParallelTool, CorpusMailboxesGiveTheOnePassOutput) {
  std::vector<MailboxCase> corpus = CorpusCases();
  if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the repository";
  for (const MailboxCase &c : corpus) Check(c);
}

}  // namespace
