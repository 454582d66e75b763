// The kavro-world command line, run as a separate process.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "world_fixture.h"

// POSIX leaves this declaration to the program. It is passed on below so that the child gets the
// same environment as the test.
extern char** environ;

namespace world_test {
namespace {

// A child process with its stdout and stderr on pipes; killed by its pid if still running.
class Child {
 public:
  // Starts the binary with the given arguments. If a pipe or the spawn fails, pid_ stays or
  // becomes -1, and the test learns of it from started().
  explicit Child(std::vector<std::string> args) {
    args.insert(args.begin(), KAVRO_WORLD_BIN);
    // These pointers lead into the strings of args, so args must not change or go away before the
    // spawn. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child has no use for the reading ends, which belong to the parent.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // posix_spawn returns its error instead of setting errno, and pid_ cannot be relied on after a
    // failure, hence the reset.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's writing ends had to be closed first, or reading would not reach end of file
    // after the child exits.
    out_ = fdopen(out[0], "r");
    errFd_ = err[0];
  }
  ~Child() {
    // Once wait() has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      // Reaps the killed child so that no zombie is left.
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
    if (errFd_ >= 0) ::close(errFd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Blocks until a line arrives and keeps its newline. At end of file the result is empty.
  std::string line() {
    char buffer[512];
    return out_ && std::fgets(buffer, sizeof buffer, out_) ? std::string(buffer) : std::string();
  }
  // Reads until end of file, so it blocks for as long as the child keeps its stderr open.
  std::string errors() {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(errFd_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  void signal(int sig) { kill(pid_, sig); }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    // A death by signal is reported as a shell does it: SIGKILL, 9, gives 137, which cannot be
    // confused with the exit codes expected here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  FILE* out_ = nullptr;
  int errFd_ = -1;
};

TEST(WorldCommandLine, MakeReportsBadSourcesAndMakesGoodOnes) {
  TempDir dir;
  Child bad({"make", dir.file("nowhere"), dir.file("world")});
  ASSERT_TRUE(bad.started());
  EXPECT_EQ(bad.wait(), 1);
  EXPECT_NE(bad.errors().find("nowhere"), std::string::npos);
  // A failed make must not leave an output folder behind.
  EXPECT_FALSE(fs::exists(dir.file("world")));

  WriteSource(dir.file("source"));
  Child good({"make", dir.file("source"), dir.file("world"), "--extra-packs", "1"});
  EXPECT_EQ(good.wait(), 0);
  EXPECT_TRUE(fs::exists(dir.file("world/data/packs/extra/pack-001.bin")));
}

TEST(WorldCommandLine, UnknownOptionsShowTheUsage) {
  // In turn: an unknown option, a --busy value without the count after its status, and an unknown
  // command. All exit with 2, while a failed make exits with 1.
  for (std::vector<std::string> args : {std::vector<std::string>{"serve", "w", "--frobnicate", "1"},
                                        {"serve", "w", "--busy", "/api/hello=503"},
                                        {"fly"}}) {
    Child child(args);
    EXPECT_EQ(child.wait(), 2);
    EXPECT_NE(child.errors().find("usage:"), std::string::npos);
  }
}

TEST(WorldCommandLine, ServePrintsItsAddressAndAppliesItsSwitches) {
  TempDir dir;
  WriteSource(dir.file("source"));
  // The world is made in this process, so only the serve command is under test here.
  world::MakeOptions options;
  options.source = dir.file("source");
  options.out = dir.file("world");
  ASSERT_FALSE(world::makeWorld(options));
  Child serve({"serve", dir.file("world"), "--busy", "/api/hello=503:1", "--v", "3", "--no-data", "--status",
               "data=404", "--stall-head", "/play=0.5", "--codex", "cafe", "--redirect", "/old=/api/news?a=b",
               "--statuses", "/api/vox=429,0,418"});
  ASSERT_TRUE(serve.started());
  // This waits until the server prints its address, which is also the only place the test learns
  // the port from.
  std::string url = serve.line();
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url << serve.errors();
  int port = std::stoi(url.substr(17));

  EXPECT_EQ(RawGet(port, "/api/hello").status(), 503);
  // 503:1 covered a single request, so the second is answered normally.
  EXPECT_EQ(RawGet(port, "/api/hello").status(), 200);
  // The list 429,0,418 is used one entry per request. The 0 lets the normal answer through, as
  // does the fourth request, when the list is used up.
  for (int code : {429, 405, 418, 405}) EXPECT_EQ(RawGet(port, "/api/vox").status(), code);  // 405: a GET
  // The data key covers the data files but not the manifest, which still answers 200.
  EXPECT_EQ(RawGet(port, "/kavro-data/packs/index.json").status(), 404);
  EXPECT_EQ(RawGet(port, "/kavro-data/manifest.json").status(), 200);
  // Slightly below the 0.5 seconds asked for, to leave room for timing.
  EXPECT_GE(RawGet(port, "/play").firstByte, 0.4);
  Wire moved = RawGet(port, "/old");
  EXPECT_EQ(moved.status(), 302);
  EXPECT_NE(moved.head().find("Location: /api/news?a=b\r\n"), std::string::npos);

  httplib::Client c("127.0.0.1", port);
  auto envelope = JsonOf(c.Get("/api/release"));
  ASSERT_TRUE(envelope && envelope->IsObject());
  // The note is JSON text inside a JSON string, so it has to be parsed a second time.
  auto note = util::JsonParseObject(util::JsonString(*envelope, "note").value_or(""));
  ASSERT_TRUE(note);
  EXPECT_EQ(util::JsonInt64(*note, "v"), 3);
  EXPECT_FALSE(util::JsonMember(*note, "data"));
  // The GETs above used up the listed statuses, so this POST gets the real answer.
  auto vox = JsonOf(c.Post("/api/vox", R"({"op":"chunks","chunks":[]})", "application/json"));
  ASSERT_TRUE(vox && vox->IsObject());
  EXPECT_EQ(util::JsonString(*vox, "codex"), "cafe");

  serve.signal(SIGTERM);
  // Exit code 0 shows that the server handled SIGTERM; being killed by it would give 143.
  EXPECT_EQ(serve.wait(), 0);
}

}  // namespace
}  // namespace world_test
