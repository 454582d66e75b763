#include "updater/bundle/relaunch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/files.h"
#include "platform/mainloop.h"
#include "temp_dir.h"

using namespace platform::bundle;

namespace {

// A bundle whose program writes down how it was started: its own path, then the session
// that started it (field 6 of /proc/<pid>/stat), into done.txt beside the bundle.
std::string makeFakeBundle(const std::string& bundle) {
  platform::createDirectories(bundle + "/Contents/MacOS");
  std::string marker = platform::directoryOf(bundle) + "/done.txt";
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

  ASSERT_TRUE(relaunch(bundle));
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return platform::fileExists(marker); }, 20))
      << "the bundle's program did not run";

  std::istringstream lines(platform::readFile(marker).value_or(""));
  std::string program, session;
  std::getline(lines, program);
  std::getline(lines, session);
  EXPECT_EQ(program, bundle + "/Contents/MacOS/Kavro");
  ASSERT_FALSE(session.empty());
  EXPECT_NE(std::stol(session), static_cast<long>(::getsid(0))) << "it runs in a session of its own";
  EXPECT_FALSE(platform::fileExists(dir.file("hacked")));
  EXPECT_FALSE(platform::fileExists(folder + "/hacked"));
}
