// tools/package on this build: refused while the build trusts the development key, a test package
// named "-devkey" when told so, and plain names for a build configured with a key of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "command.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kPackage = std::string(KAVRO_SOURCE_DIR) + "/tools/package";

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

std::string architecture() {
  auto arch = runCommand({"dpkg", "--print-architecture"});
  return arch.out.substr(0, arch.out.find('\n'));
}

class Package : public testing::Test {
 protected:
  void SetUp() override {
    if (!KAVRO_ON_DEV_KEY) GTEST_SKIP() << "this build has a release key of its own";
  }
  TempDir dir_;
};

TEST_F(Package, ABuildOnTheDevelopmentKeyIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  for (const Case& c : std::vector<Case>{{"packaging", {}}, {"naming only", {"--print-names"}}}) {
    SCOPED_TRACE(c.name);
    std::string out = dir_.file(c.name);
    std::vector<std::string> argv = {kPackage, "--no-build", "--out", out};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    argv.push_back(KAVRO_BUILD_DIR);
    auto run = runCommand(argv);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, -1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("refusing to package"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("development key"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--dev-key-test-package"), std::string::npos) << run.err;
    EXPECT_TRUE(namesIn(out).empty()) << "nothing is made";
  }
}

TEST_F(Package, ATestPackageOnTheDevelopmentKeySaysSoInItsNames) {
  std::string out = dir_.file("out");
  auto run = runCommand({kPackage, "--dev-key-test-package", "--no-build", "--out", out, KAVRO_BUILD_DIR});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string deb = std::string("kavro_") + KAVRO_VERSION + "-devkey_" + architecture() + ".deb";
  std::string tarball = std::string("Kavro-") + KAVRO_VERSION + "-for-Linux-devkey.tar.gz";
  EXPECT_EQ(namesIn(out), (std::set<std::string>{deb, tarball}));
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{out + "/" + deb, out + "/" + tarball}));

  // The package: this version, its library dependencies computed, installed under /usr.
  auto fields = runCommand({"dpkg-deb", "--field", out + "/" + deb, "Package", "Version", "Depends"});
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_NE(fields.out.find("Package: kavro\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find(std::string("Version: ") + KAVRO_VERSION + "\n"), std::string::npos) << fields.out;
  for (const char* library :
       {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libssl3", "libarchive13", "bubblewrap", "xdg-dbus-proxy"}) {
    EXPECT_NE(fields.out.find(library), std::string::npos) << library << " in " << fields.out;
  }
  auto contents = runCommand({"dpkg-deb", "--contents", out + "/" + deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (const char* entry :
       {"./usr/bin/kavro -> ../lib/kavro/Kavro.app/Contents/MacOS/Kavro",
        "./usr/lib/kavro/Kavro.app/Contents/MacOS/Kavro\n", "./usr/lib/kavro/Kavro.app/Contents/Info.plist\n",
        "./usr/lib/kavro/Kavro.app/Contents/Resources/sleep.html\n",
        "./usr/share/applications/org.kavro.kavro.desktop\n",
        "./usr/share/icons/hicolor/scalable/apps/org.kavro.kavro.svg\n",
        "./usr/share/metainfo/org.kavro.kavro.metainfo.xml\n", "./usr/share/kavro/apparmor/kavro\n"}) {
    EXPECT_NE(contents.out.find(entry), std::string::npos) << entry << " in " << contents.out;
  }

  // The maintainer scripts that put the AppArmor profile in place and take it away.
  for (const char* script : {"postinst", "postrm"}) {
    auto shown = runCommand({"dpkg-deb", "--info", out + "/" + deb, script});
    EXPECT_EQ(shown.status, 0) << script << ": " << shown.err;
    EXPECT_NE(shown.out.find("/etc/apparmor.d/kavro"), std::string::npos) << script << ": " << shown.out;
  }

  // lintian finds no error and no warning; what it would say and we do on purpose carries its
  // reason in the package's overrides.
  auto lintian = runCommand({"lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", out + "/" + deb});
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
  for (const auto& line : lines(lintian.out)) {
    EXPECT_FALSE(line.starts_with("E:") || line.starts_with("W:")) << line;
  }

  // The user-folder archive holds Kavro.app alone.
  auto listing = runCommand({"tar", "-tzf", out + "/" + tarball});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::set<std::string> files;
  for (const auto& line : lines(listing.out)) {
    EXPECT_TRUE(line.starts_with("Kavro.app/")) << line;
    files.insert(line);
  }
  EXPECT_TRUE(files.contains("Kavro.app/Contents/MacOS/Kavro"));
  EXPECT_TRUE(files.contains("Kavro.app/Contents/Info.plist"));
  EXPECT_TRUE(files.contains("Kavro.app/Contents/Resources/sleep.html"));
}

// A fresh configure with another release key (nothing built): the names carry no marker.
TEST(PackageNames, ABuildWithItsOwnKeyIsNamedPlainly) {
  TempDir dir;
  std::string build = dir.file("build");
  auto configured =
      runCommand({KAVRO_CMAKE, "-S", KAVRO_SOURCE_DIR, "-B", build, "-G", "Ninja",
                  "-DKAVRO_PUBLIC_KEY=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "-DKAVRO_BENCH=OFF"});
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  EXPECT_EQ(configured.err.find("development key"), std::string::npos) << "no warning for a key of its own";
  auto names = runCommand({kPackage, "--print-names", build});
  ASSERT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(lines(names.out),
            (std::vector<std::string>{std::string("kavro_") + KAVRO_VERSION + "_" + architecture() + ".deb",
                                      std::string("Kavro-") + KAVRO_VERSION + "-for-Linux.tar.gz"}));
  EXPECT_EQ(names.err, "");
}

}  // namespace
