/*
 * Starts a bundle's program for real, and separately clears away old update files. The relaunch
 * test puts a shell script in the bundle, waits in the main loop for the file it writes, and reads
 * from it the path and session it ran under. The clean-up test gives files and folders chosen
 * ages, calls removeStaleUpdateFiles and looks at what is left.
 */
#include "updater/bundle/relaunch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <sstream>

#include "platform/files.h"
#include "platform/mainloop.h"
#include "temp_dir.h"

namespace updater {

using namespace updater::bundle;

namespace {

// A bundle whose program writes down how it was started: its own path, then the session
// that started it (field 6 of /proc/<pid>/stat), into done.txt beside the bundle.
std::string makeFakeBundle(const std::string& bundle) {
  platform::createDirectories(bundle + "/Contents/MacOS");
  std::string marker = platform::directoryOf(bundle) + "/done.txt";
  // From Contents/MacOS, three folders up is the one holding the bundle, which is where marker
  // points. The text goes to done.tmp first and is then renamed, so the waiting test cannot read a
  // half-written done.txt.
  std::string script =
      "#!/bin/sh\n"
      "out=\"$(dirname \"$0\")/../../../done\"\n"
      "{ printf '%s\\n' \"$0\"; cut -d' ' -f6 /proc/$$/stat; } > \"$out.tmp\" && mv \"$out.tmp\" \"$out.txt\"\n";
  platform::writeAtomically(bundle + "/Contents/MacOS/Kavro", script);
  ::chmod((bundle + "/Contents/MacOS/Kavro").c_str(), 0755);
  return marker;
}

}  // namespace

TEST(BundleRelaunch, StartsTheBundleDetachedWithItsPathAsAnArgument) {
  TempDir dir;
  // Quotes, spaces, a command substitution and a variable: none of it may act as shell text.
  const std::string folder = dir.file("it's a \"quoted\" $(touch hacked) `x` ${HOME} folder");
  const std::string bundle = folder + "/Kavro.app";
  std::string marker = makeFakeBundle(bundle);

  ASSERT_TRUE(bundle::relaunch(bundle));
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return platform::fileExists(marker); }, 20))
      << "the bundle's program did not run";

  std::istringstream lines(platform::readFile(marker).value_or(""));
  std::string program, session;
  std::getline(lines, program);
  std::getline(lines, session);
  EXPECT_EQ(program, bundle + "/Contents/MacOS/Kavro");
  ASSERT_FALSE(session.empty());
  // An equal session number would mean the program still belonged to the test's own session and
  // was not detached.
  EXPECT_NE(std::stol(session), static_cast<long>(::getsid(0))) << "it runs in a session of its own";
  EXPECT_FALSE(platform::fileExists(dir.file("hacked")));
  EXPECT_FALSE(platform::fileExists(folder + "/hacked"));
}

TEST(BundleRelaunch, UpdateFilesOfEarlierRunsGoAtStart) {
  TempDir tmp;
  auto make = [&](const std::string& name, bool folder, int hoursAgo) {
    std::string path = tmp.file(name);
    if (folder) {
      platform::createDirectories(path + "/Kavro.app/Contents");
      ::chmod((path + "/Kavro.app/Contents").c_str(), 0);  // as a hostile archive could leave it
    } else {
      platform::writeAtomically(path, "part");
    }
    // The times are set last, because creating entries inside a folder would make its modification
    // time current again.
    struct timespec times[2] = {{::time(nullptr) - hoursAgo * 3600, 0}, {::time(nullptr) - hoursAgo * 3600, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return path;
  };
  struct Case {
    std::string path;
    bool stays;
  };
  const Case cases[] = {
      {make("kavro-update-1b4e28ba-2fa1-11d2-883f-0016d3cca427", true, 2), false},
      {make("kavro-download-Ab12Cd", false, 2), false},
      {make("kavro-update-9b4e28ba-2fa1-11d2-883f-0016d3cca427", true, 0), true},  // an attempt running now
      {make("kavro-download-Zz99Yy", false, 0), true},
      {make("kavro-other", false, 2), true},
      {make("my-kavro-update-x", false, 2), true},
  };
  // The limit is 3600 seconds: entries 2 hours old (7200) are past it, those of 0 hours are not.
  // Age alone is not enough, as the name must also start with kavro-update- or kavro-download-.
  bundle::removeStaleUpdateFiles(tmp.path(), 3600);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat info {};
    EXPECT_EQ(::lstat(c.path.c_str(), &info) == 0, c.stays);
  }
}

}  // namespace updater
