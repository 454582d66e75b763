// One update attempt against kavro-world, with real archives, a real bundle in a temporary folder
// and the real main loop.
#include "updater/update_job.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bundle_support.h"
#include "http/retry.h"
#include "http/session.h"
#include "platform/files.h"
#include "platform/mainloop.h"
#include "temp_dir.h"
#include "updater/bundle/bundle_info.h"
#include "updater/bundle/replace.h"
#include "updater/bundle/tree.h"
#include "updater/decisions.h"
#include "util/json.h"
#include "util/seal.h"
#include "world/world.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// Passed to the jobs these tests build; the first test checks that it reaches the server unchanged
// as the User-Agent header.
const char* const kAgent = "Mozilla/5.0 (Macintosh) KavroTest/1";

// Creates missing parent folders and replaces a file that is already there. Without perms the file
// gets mode 0600, so a program needs its own perms to be runnable.
void writeFile(const fs::path& path, const std::string& bytes,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  // The temporary stream is destroyed at the semicolon, so the bytes are flushed and the file
  // closed before its permissions change.
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, perms);
}

// Reads in binary, so archives compare byte for byte. A file that cannot be opened reads as an
// empty string, just as an empty file does.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The version goes in without XML escaping, so callers pass plain text such as 1.3.
std::string plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

// A bundle as the build lays it out, with enough bytes that a slowed download shows progress.
void makeBundle(const fs::path& bundle, const std::string& version, const std::string& program) {
  writeFile(bundle / "Contents/Info.plist", plist(version));
  // The echoed word is how tests tell bundles apart: "old" is the installed one, "new" the one
  // packed into the archives.
  writeFile(bundle / "Contents/MacOS/Kavro", "#!/bin/sh\necho " + program + "\n", fs::perms::owner_all);
  std::string filler(600 * 1024, '\0');
  // A linear congruential generator over uint32_t, which wraps modulo 2^32; the top byte of each
  // state is kept. From x = 1 the first state is 1015568748, whose top byte is 60. The fixed seed
  // makes each bundle's filler identical, so a rebuilt bundle still equals an earlier snapshot,
  // and bytes this irregular barely compress, which keeps the archive nearly as large as the
  // 614400 bytes of filler.
  uint32_t x = 1;
  for (auto& c : filler) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  writeFile(bundle / "Contents/Resources/filler.bin", filler);
}

// Every file under root with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Keys are paths relative to root, so an added, removed, renamed or altered file makes two
  // snapshots differ. Folders and permission bits are not recorded.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
  }
  return files;
}

// Names of the update work folders that exist now. Tests compare this with the set taken in SetUp,
// so folders that were there before the test do not count against it.
std::set<std::string> workFolders() {
  std::set<std::string> names;
  std::error_code none;
  // With the error_code overload a root that cannot be opened gives an end iterator, and so an
  // empty set, instead of an exception.
  for (const auto& entry : fs::directory_iterator(updater::bundle::workFolderRoot(), none)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("kavro-update-")) names.insert(name);
  }
  return names;
}

// A new folder in /dev/shm when that is another file system than the temporary folder's; else ""
// and why not.
std::string folderOnAnotherFileSystem(const std::string& name, std::string& whyNot) {
  std::string folder = "/dev/shm/" + name + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so from here on folder holds the real name.
  // When a name is returned, the caller owns the folder and removes it.
  if (!::mkdtemp(folder.data())) {
    whyNot = "no /dev/shm";
    return "";
  }
  struct stat there {
  }, here{};
  ::stat(folder.c_str(), &there);
  ::stat(g_get_tmp_dir(), &here);
  // A rename cannot cross file systems, and st_dev identifies the file system. Differing values
  // mean that moving a file between the two folders has to copy its bytes.
  if (there.st_dev != here.st_dev) return folder;
  // The folder was only just created and is empty, so a plain remove is enough.
  fs::remove(folder);
  whyNot = "/dev/shm is on the temporary folder's file system here";
  return "";
}

// One call of the job's say report. The fixture appends them in the order they come, and they add
// up over several runs within one test.
struct Said {
  std::string text;
  double progress;
};

// Each test gets its own temporary folder holding a built bundle, archives packed from it, a world
// served over HTTP and an installed bundle of version 1.2. A test describes the update with
// section(), chooses where it may go with places(), and passes both to run(), which drives one job
// to its outcome. The state taken in SetUp is the baseline for expectUntouchedAndClean().
class UpdateJobTest : public ::testing::Test {
 protected:
  // The order matters: the archives are packed into the source folder first because makeWorld
  // builds from it the world folder that the server and archive() use. The two baselines come
  // last, once the installed bundle exists and before a job has run.
  void SetUp() override {
    fs::path root(dir_.path());
    // The built bundle says 1.2 while the archives are packed as 1.3 or 1.3.0: the packer sets the
    // version, so one build serves for all of them.
    makeBundle(root / "built/Kavro.app", "1.2", "new");
    fs::path source = root / "source";
    writeFile(source / "world.json", R"({"game":"Quilm"})");
    pack("kavro-1.3.zip", "1.3");
    // Numerically equal to 1.3 but a different string; a later test announces 1.3 and expects this
    // archive to be refused.
    pack("kavro-1.3.0.zip", "1.3.0");
    pack("kavro-noexe.zip", "1.3", true);
    pack("kavro-climb.zip", "1.3", false, "../x-kavro-climbed");
    world::MakeOptions make;
    make.source = source.string();
    make.out = (root / "world").string();
    ASSERT_FALSE(world::makeWorld(make));
    server_ = std::make_unique<world::World>(make.out);
    ASSERT_GT(server_->start(0), 0) << server_->error();
    makeBundle(target(), "1.2", "old");
    before_ = snapshot(target());
    folders_ = workFolders();
  }

  // Packs the built bundle into the world's source folder. The last two parameters make damaged
  // variants: one without its program, one with an extra entry under the given name. packUpdate's
  // result converts to true on failure, hence ASSERT_FALSE.
  void pack(const std::string& name, const std::string& version, bool withoutExecutable = false,
            const std::string& climbing = {}) {
    world::PackOptions options;
    options.bundle = dir_.file("built/Kavro.app");
    options.out = dir_.file("source/download/" + name);
    options.version = version;
    options.withoutExecutable = withoutExecutable;
    options.climbingEntry = climbing;
    fs::create_directories(dir_.file("source/download"));
    ASSERT_FALSE(world::packUpdate(options));
  }

  std::string target() const { return dir_.file("app/Kavro.app"); }
  // The path of the served copy. Tests also write new archives here after the server has started,
  // and it serves them.
  std::string archive(const std::string& name) const { return dir_.file("world/download/" + name); }
  // Computed from the served file at each call. The result is dereferenced directly, so the
  // archive must exist before this is called.
  std::string digestOf(const std::string& name) const { return *util::KavroSHA256File(archive(name)); }

  // Builds the part of the server's answer that describes an update. A digest of nullopt leaves
  // the sha256 member out altogether, which differs from naming a wrong one. The values are built
  // with the document's allocator, which copies the strings, so the temporaries may go.
  util::JsonDocument section(const std::string& file, std::optional<std::string> digest, const char* latest = "1.3") {
    util::JsonDocument shell(rapidjson::kObjectType);
    auto& a = shell.GetAllocator();
    if (latest) shell.AddMember("latest", util::JsonValue(latest, a), a);
    shell.AddMember("url", util::JsonValue(("/download/" + file).c_str(), a), a);
    if (digest) shell.AddMember("sha256", util::JsonValue(digest->c_str(), a), a);
    return shell;
  }

  // A path in replaceable lets the job replace that bundle; nullopt makes it save the archive
  // instead. The value is captured by copy because the lambda outlives this call. Since the
  // Downloads folder is created only inside the second function, its absence later proves that the
  // job never asked for it.
  updater::Places places(std::optional<std::string> replaceable) {
    // Made when asked for, as the user's Downloads folder is.
    return {[replaceable] { return replaceable; },
            [this] {
              fs::create_directories(dir_.file("Downloads"));
              return dir_.file("Downloads");
            }};
  }

  // Starts a job and turns the main loop until it reports its outcome or the limit of 30 runs out.
  // The outcome is declared before the job, so the job is destroyed first and its callback never
  // refers to a dead variable.
  updater::Outcome run(const util::JsonValue& shell, updater::Places where) {
    std::optional<updater::Outcome> outcome;
    updater::UpdateJob job(session_, std::move(where), kAgent);
    updater::UpdateJob::Reports reports;
    reports.say = [this](const std::string& text, double progress) { said_.push_back({text, progress}); };
    reports.done = [&](const updater::Outcome& o) { outcome = o; };
    job.start(shell, server_->url() + "/", std::move(reports));
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return outcome.has_value(); }, 30));
    // The old bundle waits beside the new one for the new one's word; here it is taken as given.
    if (outcome && outcome->kind == updater::Outcome::Kind::Installed) {
      // Checked before confirmSwap, which settles the swap. Without the confirmation the old
      // bundle would still be waiting when the test looks for leftovers.
      EXPECT_TRUE(updater::bundle::swapPending(outcome->path));
      EXPECT_TRUE(updater::bundle::confirmSwap(outcome->path));
    }
    // After a timeout the expectation above has already failed; a default Outcome lets the
    // caller's own checks still run.
    return outcome.value_or(updater::Outcome{});
  }

  // For runs that must not install. A test that replaced the bundle earlier has to rebuild it with
  // makeBundle first, with the same version and program as in SetUp, or the snapshot cannot match.
  void expectUntouchedAndClean() {
    EXPECT_EQ(snapshot(target()), before_) << "the running bundle changed";
    EXPECT_EQ(workFolders(), folders_) << "a work folder was left behind";
  }

  // Members are destroyed in reverse order: the session goes before the server it talks to, and
  // the temporary folder goes last, after everything that uses files in it.
  TempDir dir_;
  std::unique_ptr<world::World> server_;
  std::unique_ptr<http::HttpSession> sessionOwner_ = http::HttpSession::create();
  // Bound to the object owned by the member above, so it must stay declared after it.
  http::HttpSession& session_ = *sessionOwner_;
  std::vector<Said> said_;
  std::map<std::string, std::string> before_;
  std::set<std::string> folders_;
};

TEST_F(UpdateJobTest, AWholeSealedDownloadReplacesTheRunningBundle) {
  auto outcome = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), places(target()));
  ASSERT_EQ(outcome.kind, updater::Outcome::Kind::Installed) << outcome.message;
  EXPECT_EQ(outcome.path, target());
  EXPECT_EQ(updater::bundle::bundleVersion(target()), "1.3");
  EXPECT_EQ(readFile(target() + "/Contents/MacOS/Kavro"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(updater::bundle::isExecutableFile(target() + "/Contents/MacOS/Kavro"));
  // Holds because run() has confirmed the swap by now.
  EXPECT_EQ(workFolders(), folders_);
  // At least two reports are needed for the first and the last to be different ones: the download
  // is announced at 0 before any amount is known, and the installation at 1.
  ASSERT_GE(said_.size(), 2u);
  EXPECT_EQ(said_.front().text, "Downloading Kavro 1.3\u2026");
  EXPECT_EQ(said_.front().progress, 0);
  EXPECT_EQ(said_.back().text, "Installing Kavro 1.3\u2026");
  EXPECT_EQ(said_.back().progress, 1);
  auto request = server_->lastRequest("/download/kavro-1.3.zip");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("User-Agent"), kAgent);
  EXPECT_EQ(request->target, "/download/kavro-1.3.zip");
}

// Runs each kind of refusal against the same installed bundle. Since none may change it, the
// baseline from SetUp stays valid from case to case and nothing is rebuilt.
TEST_F(UpdateJobTest, EveryRefusedOrBrokenUpdateLeavesTheBundleAsItWas) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> digest;
    world::Fault fault;
    const char* message;
  };
  world::Fault none;
  world::Fault html404;
  html404.status = 404;
  html404.html = true;
  world::Fault reset;
  reset.reset = true;
  world::Fault cut;
  cut.shortBy = 1000;
  const std::string good = digestOf("kavro-1.3.zip");
  // The messages follow the stage that fails. A broken transfer gives kNotFinished. A complete
  // answer without a matching digest gives kNotSealed, and that includes a 404 page, because its
  // body does not match either. An archive that matches its digest but does not hold a proper
  // bundle of the announced version gives kNotWhole, which is why the last three cases name their
  // own true digests.
  const Case cases[] = {
      {"wrong digest", "kavro-1.3.zip", std::string(64, '0'), none, updater::kNotSealed},
      {"404 with an html body", "kavro-1.3.zip", good, html404, updater::kNotSealed},
      {"connection reset", "kavro-1.3.zip", good, reset, updater::kNotFinished},
      {"cut short", "kavro-1.3.zip", good, cut, updater::kNotFinished},
      {"no digest named", "kavro-1.3.zip", std::nullopt, none, updater::kNotSealed},
      {"1.3.0 for 1.3", "kavro-1.3.0.zip", digestOf("kavro-1.3.0.zip"), none, updater::kNotWhole},
      {"no executable", "kavro-noexe.zip", digestOf("kavro-noexe.zip"), none, updater::kNotWhole},
      {"an entry that climbs out", "kavro-climb.zip", digestOf("kavro-climb.zip"), none, updater::kNotWhole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server lives through the loop and several cases share a path, so a fault left over would
    // spoil the next case.
    server_->clearFaults();
    server_->setFault("/download/" + c.file, c.fault);
    auto outcome = run(section(c.file, c.digest), places(target()));
    EXPECT_EQ(outcome.kind, updater::Outcome::Kind::Failed);
    EXPECT_EQ(outcome.message, c.message);
    expectUntouchedAndClean();
    // Where "../x-kavro-climbed" would land if it were unpacked from a folder directly under the
    // temporary folder.
    EXPECT_FALSE(fs::exists(fs::path(g_get_tmp_dir()) / "x-kavro-climbed"));
    EXPECT_FALSE(fs::exists(dir_.file("Downloads"))) << "nothing is saved";
  }
}

TEST_F(UpdateJobTest, HostileBundlesAreRefusedAndTheInstallIsUntouched) {
  using namespace bundle_test;
  const std::string program = "#!/bin/sh\necho new\n";
  // Puts the folders and a valid Info.plist for 1.3 ahead of a case's own entries, so that only
  // those entries decide whether the bundle is accepted.
  auto bundle = [&](std::vector<Entry> more) {
    std::vector<Entry> entries = {folder("Kavro.app/"), folder("Kavro.app/Contents/"),
                                  file("Kavro.app/Contents/Info.plist", plist("1.3"))};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool installs;
  };
  // Link targets resolve from the folder holding the link. From Contents, ".." is Kavro.app itself
  // and allowed, while "../.." is the folder beside the bundle and refused. From Contents/MacOS,
  // "../../../x" is also beside it. The program must be a real file in a real folder, so even
  // links that stay inside are refused there. The repeated entries are spelled differently on
  // purpose: "./Kavro.app//Contents/MacOS/Kavro" and a folder name without its trailing slash
  // still name the same paths, so comparing raw names would miss them.
  const Case cases[] = {
      {"a plain bundle", bundle({file("Kavro.app/Contents/MacOS/Kavro", program, 0755)}), true},
      {"a link inside that stays inside",
       bundle({file("Kavro.app/Contents/MacOS/Kavro", program, 0755), linkEntry("Kavro.app/Contents/r", "..")}), true},
      {"the program a link out of the bundle",
       bundle({folder("Kavro.app/Contents/MacOS/"), linkEntry("Kavro.app/Contents/MacOS/Kavro", "../../../x")}), false},
      {"a link to the folder beside the bundle",
       bundle({file("Kavro.app/Contents/MacOS/Kavro", program, 0755), linkEntry("Kavro.app/Contents/up", "../..")}),
       false},
      {"the program a link to a file inside",
       bundle({file("Kavro.app/Contents/Resources/real", program, 0755),
               linkEntry("Kavro.app/Contents/MacOS/Kavro", "../Resources/real")}),
       false},
      {"the program's folder a link",
       bundle({file("Kavro.app/Contents/Resources/Kavro", program, 0755),
               linkEntry("Kavro.app/Contents/MacOS", "Resources")}),
       false},
      {"a folder of mode 000",
       bundle({file("Kavro.app/Contents/MacOS/Kavro", program, 0755), folder("Kavro.app/Contents/Locked/", 0)}), false},
      {"the program listed twice",
       bundle({file("Kavro.app/Contents/MacOS/Kavro", "#!/bin/sh\necho first\n", 0755),
               file("./Kavro.app//Contents/MacOS/Kavro", program, 0755)}),
       false},
      {"a folder listed twice",
       bundle({folder("Kavro.app/Contents/MacOS/"), file("Kavro.app/Contents/MacOS/Kavro", program, 0755),
               folder("Kavro.app/Contents/MacOS", 0700)}),
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "hostile-" + std::to_string(n++) + ".zip";
    // Written straight into the served folder, so these archives bypass the packer. The digest is
    // taken afterwards and is correct, which leaves the contents as the sole ground for refusal.
    ASSERT_TRUE(writeZip(archive(name), c.entries));
    // An earlier case may have installed its bundle here. Removing everything first matters, since
    // makeBundle only writes its own files and would leave extras such as the link Contents/r in
    // place.
    fs::remove_all(target());
    makeBundle(target(), "1.2", "old");
    auto outcome = run(section(name, digestOf(name)), places(target()));
    if (c.installs) {
      EXPECT_EQ(outcome.kind, updater::Outcome::Kind::Installed) << outcome.message;
      EXPECT_EQ(readFile(target() + "/Contents/MacOS/Kavro"), program);
      // The target now holds the new bundle, so the check for an untouched one does not apply.
      continue;
    }
    EXPECT_EQ(outcome.kind, updater::Outcome::Kind::Failed);
    EXPECT_EQ(outcome.message, updater::kNotWhole);
    expectUntouchedAndClean();
  }
}

TEST_F(UpdateJobTest, TheArchiveIsCheckedByItsDecodedBytesHoweverTheyArrive) {
  struct Case {
    const char* name;
    world::Fault fault;
  };
  world::Fault gzip;
  gzip.gzip = true;  // the digest names the archive, not the bytes on the wire
  world::Fault chunked;
  chunked.chunked = true;
  world::Fault paused;
  // The archive is longer than this, so the pause falls in the middle of the body and the rest
  // follows after it.
  paused.stallAfterBytes = 300001;
  paused.stallInBody = 0.3;
  // Not in the table below because it needs another address: elsewhere.zip redirects to the real
  // archive.
  world::Fault moved;
  moved.location = "/download/kavro-1.3.zip";
  const Case cases[] = {{"gzip on the wire", gzip}, {"chunked", chunked}, {"paused mid-body", paused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round installs, so the old bundle is put back for the next one to replace.
    fs::remove_all(target());
    makeBundle(target(), "1.2", "old");
    server_->clearFaults();
    server_->setFault("/download/kavro-1.3.zip", c.fault);
    auto outcome = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), places(target()));
    ASSERT_EQ(outcome.kind, updater::Outcome::Kind::Installed) << outcome.message;
    EXPECT_EQ(updater::bundle::bundleVersion(target()), "1.3");
    EXPECT_EQ(workFolders(), folders_);
  }
  // A redirect's own body comes first on the connection; the archive alone is checked.
  fs::remove_all(target());
  makeBundle(target(), "1.2", "old");
  server_->clearFaults();
  server_->setFault("/download/elsewhere.zip", moved);
  // No archive named elsewhere.zip is created, so the digest is that of the archive the redirect
  // leads to.
  auto outcome = run(section("elsewhere.zip", digestOf("kavro-1.3.zip")), places(target()));
  ASSERT_EQ(outcome.kind, updater::Outcome::Kind::Installed) << outcome.message;
}

TEST_F(UpdateJobTest, AReplacementThatFailsSaysSo) {
  // The folder "gone" does not exist. The download and its checks succeed, and the step that fails
  // is putting the bundle in place.
  std::string missing = dir_.file("gone/Kavro.app");
  auto outcome = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), places(missing));
  EXPECT_EQ(outcome.kind, updater::Outcome::Kind::Failed);
  EXPECT_EQ(outcome.message, updater::kNotPlaced);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(workFolders(), folders_);
}

TEST_F(UpdateJobTest, ABundleThatCannotBeReplacedGetsTheDownloadSavedWithTheWayItsInstallUpdates) {
  struct Case {
    const char* name;
    bool packageOwned;
    const char* text;
  };
  const Case cases[] = {
      {"a folder of the player's own", false, updater::kSaved},
      {"the package manager's", true, updater::kSavedForPackage},
  };
  // The second case finds the file saved by the first one, overwritten here with the placeholder
  // text, so both cases have to replace an existing file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_.file("Downloads/Kavro-1.3-for-Linux.zip"), "an earlier download");
    // With nothing replaceable the job saves the archive. Who owns the install changes the message
    // and nothing else checked here.
    auto where = places(std::nullopt);
    where.packageOwned = [owned = c.packageOwned] { return owned; };
    auto outcome = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), where);
    ASSERT_EQ(outcome.kind, updater::Outcome::Kind::Saved) << outcome.message;
    EXPECT_EQ(outcome.message, c.text);
    // The file name comes from the announced version, not from the name in the download address.
    EXPECT_EQ(outcome.path, dir_.file("Downloads/Kavro-1.3-for-Linux.zip"));
    EXPECT_EQ(readFile(outcome.path), readFile(archive("kavro-1.3.zip")));
    expectUntouchedAndClean();
  }
}

TEST_F(UpdateJobTest, DownloadsOnAnotherFileSystemGetACopy) {
  std::string whyNot;
  std::string shm = folderOnAnotherFileSystem("kavro-job-test", whyNot);
  if (shm.empty()) GTEST_SKIP() << whyNot;
  // The copy has to replace a file already there, just as a move within one file system does.
  writeFile(shm + "/Kavro-1.3-for-Linux.zip", "an earlier download");
  updater::Places where{[] { return std::nullopt; }, [&] { return shm; }};
  auto outcome = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), where);
  ASSERT_EQ(outcome.kind, updater::Outcome::Kind::Saved) << outcome.message;
  EXPECT_EQ(readFile(outcome.path), readFile(archive("kavro-1.3.zip")));
  expectUntouchedAndClean();
  fs::remove_all(shm);
}

TEST_F(UpdateJobTest, AnArchiveLargerThanAnUpdateMayBeIsRefusedAsItArrives) {
  // Sparse: the server announces it without the disk holding it.
  { std::ofstream huge(archive("huge.zip"), std::ios::binary); }
  // One byte over the limit, the smallest size that must be refused.
  fs::resize_file(archive("huge.zip"), static_cast<uintmax_t>(updater::kLargestUpdate) + 1);
  // The digest is a dummy of the right length. Getting kTooLarge instead of kNotSealed shows that
  // the size is judged before the digest.
  auto outcome = run(section("huge.zip", std::string(64, 'a')), places(target()));
  EXPECT_EQ(outcome.kind, updater::Outcome::Kind::Failed);
  EXPECT_EQ(outcome.message, updater::kTooLarge);
  expectUntouchedAndClean();
}

TEST_F(UpdateJobTest, ACutDownloadGoesOnFromWhereItStoppedWithinAnAttemptAndAcrossThem) {
  const std::string kept = dir_.file("cache/update");
  auto where = places(target());
  where.keptDownloads = [&] { return kept; };
  const auto size = static_cast<int64_t>(fs::file_size(archive("kavro-1.3.zip")));
  // The archive has to be longer than all the cuts below together, or a request would complete
  // where the test expects it to break off.
  ASSERT_GT(size, 500000);
  // Named after a different digest, so it belongs to another update; the first attempt is expected
  // to remove it.
  writeFile(kept + "/update-" + std::string(64, 'b') + ".part", "an earlier update's bytes");

  // Cut after 100000 bytes, then refused: the attempt fails, and the refused range is not asked again.
  world::Fault cutThenBusy;
  cutThenBusy.cutAfter = 100000;
  // One entry per request: the first is answered normally and cut at 100000 bytes, the second,
  // which asks for the rest, gets a 503. That makes the two requests counted below.
  cutThenBusy.statuses = {0, 503};
  server_->setFault("/download/kavro-1.3.zip", cutThenBusy);
  auto first = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), where);
  EXPECT_EQ(first.kind, updater::Outcome::Kind::Failed);
  EXPECT_EQ(first.message, updater::kNotSealed) << "an error page under a digest, as ever";
  // The name carries the digest, so kept bytes are resumed only for the very same archive.
  std::string part = kept + "/update-" + digestOf("kavro-1.3.zip") + ".part";
  EXPECT_FALSE(fs::exists(part)) << "kept bytes go with an answer other than their rest";
  EXPECT_FALSE(fs::exists(kept + "/update-" + std::string(64, 'b') + ".part")) << "an earlier update's goes";
  EXPECT_EQ(server_->requests("/download/kavro-1.3.zip"), 2) << "the cut one was tried again";
  EXPECT_EQ(server_->lastRequest("/download/kavro-1.3.zip")->header("Range"), "bytes=100000-");
  expectUntouchedAndClean();

  // A cut alone keeps the bytes for the next attempt.
  world::Fault cutOnly;
  cutOnly.cutAfter = 100000;
  server_->setFault("/download/kavro-1.3.zip", cutOnly);
  auto cutAttempt = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), where);
  EXPECT_EQ(cutAttempt.message, updater::kNotFinished);
  // The first try and each retry add 100000 bytes, as each goes on where the last one stopped.
  // With two retries, for example, that makes 300000.
  EXPECT_EQ(fs::file_size(part), 100000u * (1 + http::kDownloadRetries));

  // The next attempt goes on from there, is cut again after 100000 more and goes on once more.
  const int64_t keptBefore = 100000 * (1 + http::kDownloadRetries);
  world::Fault cut;
  cut.cutAfter = 100000;
  // The cut applies to one request, so the following one delivers the rest.
  cut.times = 1;
  server_->setFault("/download/kavro-1.3.zip", cut);
  // Clears the counts of the earlier attempts, so the numbers below belong to this attempt alone.
  server_->resetCounters();
  auto second = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), where);
  ASSERT_EQ(second.kind, updater::Outcome::Kind::Installed) << second.message;
  EXPECT_EQ(updater::bundle::bundleVersion(target()), "1.3");
  EXPECT_EQ(server_->requests("/download/kavro-1.3.zip"), 2);
  // The two requests together send 100000 bytes and then size - keptBefore - 100000, which adds up
  // to exactly the part that was missing.
  EXPECT_EQ(server_->bodyBytesSent(), size - keptBefore) << "no byte was fetched twice";
  EXPECT_EQ(server_->lastRequest("/download/kavro-1.3.zip")->header("Range"),
            "bytes=" + std::to_string(keptBefore + 100000) + "-");
  EXPECT_FALSE(fs::exists(part)) << "a whole download is not kept";
}

// The digest comes from the server and becomes part of a file name. 64 lowercase hex digits are
// accepted; capitals, a path or no digest give no name, so no separator can reach the cache path.
TEST(UpdateJobKeptName, OnlyADigestNamesAKeptDownload) {
  EXPECT_EQ(updater::keptName(std::string(64, 'a')), "update-" + std::string(64, 'a') + ".part");
  EXPECT_EQ(updater::keptName(std::string(64, 'A')), std::nullopt);
  EXPECT_EQ(updater::keptName("../../x"), std::nullopt);
  EXPECT_EQ(updater::keptName(std::nullopt), std::nullopt);
}

TEST_F(UpdateJobTest, SavedNamesNeverLeaveDownloads) {
  // The announced version would become part of the saved name; the job uses "new" in its place.
  // The archive itself holds 1.3, so saving does not depend on the two versions agreeing.
  util::JsonDocument shell = section("kavro-1.3.zip", digestOf("kavro-1.3.zip"), "../../evil");
  auto outcome = run(shell, places(std::nullopt));
  ASSERT_EQ(outcome.kind, updater::Outcome::Kind::Saved) << outcome.message;
  EXPECT_EQ(outcome.path, dir_.file("Downloads/Kavro-new-for-Linux.zip"));
  EXPECT_TRUE(fs::exists(outcome.path));
}

TEST_F(UpdateJobTest, ASaveThatFailsSaysSo) {
  // Unlike places(), this names a folder without creating it, so the download succeeds and the
  // save fails.
  updater::Places where{[] { return std::nullopt; }, [this] { return dir_.file("no/such/folder"); }};
  auto outcome = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), where);
  EXPECT_EQ(outcome.kind, updater::Outcome::Kind::Failed);
  EXPECT_EQ(outcome.message, updater::kNotSaved);
  expectUntouchedAndClean();
}

TEST_F(UpdateJobTest, ASlowDownloadShowsItsProgress) {
  world::Fault slow;
  // At 400 KiB a second the filler alone, 600 KiB, takes about one and a half seconds, long enough
  // for several reports.
  slow.bytesPerSecond = 400 * 1024;
  server_->setFault("/download/kavro-1.3.zip", slow);
  auto outcome = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), places(target()));
  EXPECT_EQ(outcome.kind, updater::Outcome::Kind::Installed) << outcome.message;
  auto size = static_cast<int64_t>(fs::file_size(archive("kavro-1.3.zip")));
  // Whole kilobytes by integer division: 615000 bytes, for example, are shown as 600 KB.
  std::string total = " of " + std::to_string(size / 1024) + " KB";
  std::vector<Said> progress;
  for (const auto& s : said_) {
    // The space after the ellipsis leaves out the opening announcement, which has no amounts, and
    // keeps the reports that end with the full size.
    if (s.text.starts_with("Downloading Kavro 1.3\u2026 ") && s.text.ends_with(total)) progress.push_back(s);
  }
  ASSERT_GE(progress.size(), 2u) << "the size was known and the download took over a second";
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_GE(progress[i].progress, 0);
    EXPECT_LE(progress[i].progress, 1);
    // Progress may stand still between two reports but never go back.
    if (i > 0) {
      EXPECT_GE(progress[i].progress, progress[i - 1].progress);
    }
  }
  // The first report has to come while the download is still under way, not once it is complete.
  EXPECT_LT(progress.front().progress, 1);
}

TEST_F(UpdateJobTest, AJobDestroyedMidDownloadReportsNothing) {
  world::Fault slow;
  // Slow enough that the archive takes several seconds, so the job is still downloading when its
  // scope ends.
  slow.bytesPerSecond = 100 * 1024;
  server_->setFault("/download/kavro-1.3.zip", slow);
  // Declared outside the job's scope, so that a report arriving late would still write to a live
  // variable and be noticed.
  bool reported = false;
  {
    updater::UpdateJob job(session_, places(target()), kAgent);
    util::JsonDocument shell = section("kavro-1.3.zip", digestOf("kavro-1.3.zip"));
    job.start(shell, server_->url(),
              {[](const std::string&, double) {}, [&](const updater::Outcome&) { reported = true; }});
    // Without this wait the job could be destroyed before its request went out, and the test would
    // not cover a running download.
    ASSERT_TRUE(server_->waitForRequests("/download/kavro-1.3.zip", 1, std::chrono::seconds(10)));
  }
  // The condition is never true, so the loop runs for its whole limit and a report already queued
  // would be delivered.
  platform::MainLoop::runUntil([] { return false; }, 1);
  EXPECT_FALSE(reported);
  expectUntouchedAndClean();
}

// A verified archive that cannot be moved on (here: no Downloads folder to save it to) waits beside
// the kept download; the next attempt uses it without fetching a byte.
TEST_F(UpdateJobTest, AVerifiedDownloadIsNeverLostToAStepThatFailedAfterIt) {
  const std::string kept = dir_.file("cache/update");
  const std::string waiting = kept + "/update-" + digestOf("kavro-1.3.zip") + ".part.verified";
  updater::Places nowhere{[] { return std::nullopt; }, [this] { return dir_.file("no/such/folder"); }};
  nowhere.keptDownloads = [&] { return kept; };
  auto first = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), nowhere);
  EXPECT_EQ(first.kind, updater::Outcome::Kind::Failed);
  EXPECT_EQ(first.message, updater::kNotSaved);
  ASSERT_TRUE(fs::exists(waiting));
  EXPECT_EQ(readFile(waiting), readFile(archive("kavro-1.3.zip")));

  // From here on the count covers both later attempts: it must stay 0 after the second and reach 1
  // after the third.
  server_->resetCounters();
  auto where = places(std::nullopt);
  where.keptDownloads = [&] { return kept; };
  auto second = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), where);
  ASSERT_EQ(second.kind, updater::Outcome::Kind::Saved) << second.message;
  EXPECT_EQ(readFile(second.path), readFile(archive("kavro-1.3.zip")));
  EXPECT_EQ(server_->requests("/download/kavro-1.3.zip"), 0) << "nothing was fetched again";
  EXPECT_FALSE(fs::exists(waiting));

  // One whose bytes no longer match is dropped and the download runs.
  writeFile(waiting, "not the archive");
  // The waiting file has the right name but the wrong bytes, so the job must compute the digest
  // again instead of relying on the name.
  auto third = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), where);
  EXPECT_EQ(third.kind, updater::Outcome::Kind::Saved) << third.message;
  EXPECT_EQ(server_->requests("/download/kavro-1.3.zip"), 1);
  EXPECT_FALSE(fs::exists(waiting));
  expectUntouchedAndClean();
}

// The body is written beside the kept download (the cache), not into the temporary folder: its room
// is measured there, and a body too large for it is refused before a byte is written or kept.
TEST_F(UpdateJobTest, TheRoomIsMeasuredWhereTheDownloadIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string kept = dir_.file("cache");
  fs::create_directories(kept);
  // 128 KiB is far less than the archive, so the space check must refuse it. The mount covers the
  // cache folder alone; the temporary folder keeps its usual room.
  if (::mount("tmpfs", kept.c_str(), "tmpfs", 0, "size=128k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  // Unmounts on every way out of the test body, before the fixture deletes the temporary folder.
  // MNT_DETACH lets this succeed even if something still holds the mount open.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{kept};
  auto where = places(target());
  where.keptDownloads = [&] { return kept; };
  auto outcome = run(section("kavro-1.3.zip", digestOf("kavro-1.3.zip")), where);
  EXPECT_EQ(outcome.kind, updater::Outcome::Kind::Failed);
  EXPECT_EQ(outcome.message, updater::kNoSpace);
  EXPECT_TRUE(fs::is_empty(kept)) << "no partial file holds the disk";
  expectUntouchedAndClean();
}

// The download's completion runs on the session's worker while the job may be destroyed on the main
// loop: the session's cancel does not wait for a completion already running. The completion must
// read nothing of the job. Here the worker is held by another fetch's completion until the job's
// large download is in, then let go; the completion moves the archive across file systems (a copy
// of many MiB) while the job is destroyed (ThreadSanitizer sees any read of the job's state).
TEST_F(UpdateJobTest, AJobDestroyedWhileItsCompletionRunsSharesNothingWithTheWorker) {
  std::string whyNot;
  std::string shm = folderOnAnotherFileSystem("kavro-job-race", whyNot);
  if (shm.empty()) GTEST_SKIP() << whyNot;
  // Keeping the download on the other file system turns the completion's move into a copy, which
  // leaves time to destroy the job during it.
  const std::string kept = shm;
  {
    std::ofstream big(archive("big.zip"), std::ios::binary);
    std::string block(1 << 20, '\0');
    uint32_t x = 5;
    // 48 blocks of 1 MiB, 50331648 bytes in all. The generator's state carries over between
    // blocks, so they differ from each other.
    for (int i = 0; i < 48; ++i) {
      for (auto& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const auto size = static_cast<int64_t>(fs::file_size(archive("big.zip")));
  // Shared with the holding completion, which may still be returning when the next round starts.
  struct Gate {
    std::mutex mutex;
    std::condition_variable letGo;
    bool go = false;
    std::atomic<bool> holding{false};
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Held by shared pointer, and a new one each round: the callback keeps its own reference and
    // cannot touch a gate that has gone or been used again.
    auto gate = std::make_shared<Gate>();
    http::HttpRequest holder;
    holder.url = server_->url() + "/world.json";
    session_.fetch(holder, [gate](std::string, std::optional<http::HttpResponse>, std::optional<http::HttpError>) {
      gate->holding = true;
      std::unique_lock lock(gate->mutex);
      // The predicate is checked under the mutex, so a release that comes before the wait begins
      // is not missed.
      gate->letGo.wait(lock, [&] { return gate->go; });
    });
    // The worker must be held before the job starts; otherwise the job's completion could run at
    // once and be over before the job is destroyed.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return gate->holding.load(); }, 10));
    auto where = places(target());
    where.keptDownloads = [&] { return kept; };
    auto job = std::make_unique<updater::UpdateJob>(session_, where, kAgent);
    util::JsonDocument shell = section("big.zip", digestOf("big.zip"));  // sealed, but no bundle inside
    job->start(shell, server_->url(), {[](const std::string&, double) {}, [](const updater::Outcome&) {}});
    const std::string part = kept + "/update-" + digestOf("big.zip") + ".part";
    // The full length on disk shows that the body has been written, while the held worker keeps
    // the completion from moving the file away.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return platform::fileSize(part) == size; }, 60));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the transfer ends; its completion waits
    {
      std::lock_guard lock(gate->mutex);
      gate->go = true;
    }
    gate->letGo.notify_all();
    // Waits of 5, 10 and 15 milliseconds over the rounds let the destruction fall at different
    // points of the running completion.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (round + 1)));
    job.reset();
  }
  // Gives completions that outlived their jobs time to finish and remove their work folders before
  // the check below.
  platform::MainLoop::runUntil([] { return false; }, 2);
  expectUntouchedAndClean();
  fs::remove_all(shm);
}

}  // namespace

}  // namespace updater
