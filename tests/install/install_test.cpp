// `cmake --install` of this build into a temporary prefix: the relocatable bundle, the bin/kavro
// link, and the desktop entry, icon and metainfo that validate and name one another.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "temp_dir.h"
#include "updater/bundle/bundle_info.h"

namespace {

namespace fs = std::filesystem;

const std::string kId = "org.kavro.kavro";
const std::string kExecutable = "lib/kavro/Kavro.app/Contents/MacOS/Kavro";

// Every file and link under root (folders only through what they hold), by relative path; a link
// is listed as itself, not as what it leads to.
std::set<std::string> entries(const fs::path& root) {
  std::set<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory() || it->is_symlink()) found.insert(it->path().lexically_relative(root).string());
  }
  return found;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The attributes of the metainfo's elements that the install's parts must agree with.
struct Metainfo {
  std::string launchable;
  std::vector<std::string> releases;
};

Metainfo readMetainfo(const std::string& text) {
  Metainfo info;
  struct State {
    Metainfo* info;
    bool inLaunchable = false;
  } state{&info};
  GMarkupParser parser{};
  parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar** names, const gchar** values,
                            gpointer data, GError**) {
    auto* s = static_cast<State*>(data);
    s->inLaunchable = std::string(name) == "launchable";
    if (std::string(name) != "release") return;
    for (int i = 0; names[i]; ++i) {
      if (std::string(names[i]) == "version") s->info->releases.push_back(values[i]);
    }
  };
  parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    static_cast<State*>(data)->inLaunchable = false;
  };
  parser.text = [](GMarkupParseContext*, const gchar* piece, gsize length, gpointer data, GError**) {
    auto* s = static_cast<State*>(data);
    if (s->inLaunchable) s->info->launchable.append(piece, length);
  };
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_PREFIX_ERROR_POSITION, &state, nullptr);
  bool parsed = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), nullptr) &&
                g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  if (!parsed) return {};
  return info;
}

class Install : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    prefix_ = dir_->file("prefix");
    auto installed = runCommand({KAVRO_CMAKE, "--install", KAVRO_BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string desktopEntry(const char* key) {
    GKeyFile* file = g_key_file_new();
    std::string value;
    std::string path = prefix_ + "/share/applications/" + kId + ".desktop";
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
      gchar* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
      value = text ? text : "";
      g_free(text);
    }
    g_key_file_free(file);
    return value;
  }

  static TempDir* dir_;
  static std::string prefix_;
};

TempDir* Install::dir_ = nullptr;
std::string Install::prefix_;

TEST_F(Install, LaysOutTheBundleTheLinkAndTheDesktopFiles) {
  std::set<std::string> expected = {
      "bin/kavro",
      kExecutable,
      "lib/kavro/Kavro.app/Contents/Info.plist",
      "lib/kavro/Kavro.app/Contents/Resources/sleep.html",
      "lib/kavro/Kavro.app/Contents/Resources/" + kId + ".svg",
      "share/applications/" + kId + ".desktop",
      "share/icons/hicolor/scalable/apps/" + kId + ".svg",
      "share/metainfo/" + kId + ".metainfo.xml",
      "share/doc/kavro/copyright",
      "share/doc/kavro/changelog.gz",
      "share/man/man6/kavro.6.gz",
      "share/lintian/overrides/kavro",
      "share/kavro/apparmor/kavro",
  };
  EXPECT_EQ(entries(prefix_), expected);

  struct stat info {};
  ASSERT_EQ(::stat((prefix_ + "/" + kExecutable).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0111, 0111u) << "everyone may run the program";
  EXPECT_EQ(::access((prefix_ + "/" + kExecutable).c_str(), X_OK), 0);
}

TEST_F(Install, TheBundleIsLaidOutAsTheBuildTreesIs) {
  fs::path installed = prefix_ + "/lib/kavro/Kavro.app";
  EXPECT_EQ(entries(installed), entries(KAVRO_BUILT_BUNDLE));
  for (std::string file : std::vector<std::string>{"Contents/Info.plist", "Contents/Resources/sleep.html",
                                                   "Contents/Resources/" + kId + ".svg"}) {
    EXPECT_EQ(readAll(installed / file), readAll(fs::path(KAVRO_BUILT_BUNDLE) / file)) << file;
  }
  EXPECT_EQ(updater::bundle::bundleVersion(installed.string()), KAVRO_VERSION);
}

TEST_F(Install, TheLinkIsRelativeSoThePrefixCanMove) {
  fs::path link = prefix_ + "/bin/kavro";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../" + kExecutable);

  // A copy of the whole prefix elsewhere: its link leads to its own program, not the first one's.
  fs::path moved = dir_->file("moved/usr");
  fs::create_directories(moved.parent_path());
  fs::copy(prefix_, moved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  EXPECT_EQ(fs::canonical(moved / "bin/kavro"), fs::canonical(moved / kExecutable));
}

TEST_F(Install, TheDesktopEntryAndTheMetainfoValidate) {
  auto desktop = runCommand({"desktop-file-validate", prefix_ + "/share/applications/" + kId + ".desktop"});
  EXPECT_EQ(desktop.status, 0) << desktop.out << desktop.err;
  EXPECT_EQ(desktop.out + desktop.err, "") << "no warnings either";
  auto metainfo = runCommand(
      {"appstreamcli", "validate", "--pedantic", "--no-net", prefix_ + "/share/metainfo/" + kId + ".metainfo.xml"});
  EXPECT_EQ(metainfo.status, 0) << metainfo.out << metainfo.err;
  // Infos only: no error, warning or pedantic hint. (The <developer> tag is news to AppStream
  // before 1.0, which says so as an info.)
  std::istringstream said(metainfo.out + metainfo.err);
  for (std::string line; std::getline(said, line);) {
    for (const char* kind : {"E:", "W:", "P:"}) EXPECT_FALSE(line.starts_with(kind)) << line;
  }
}

TEST_F(Install, TheDesktopFilesNameWhatIsInstalled) {
  // The entry starts the linked program by name and shows the installed icon.
  EXPECT_EQ(desktopEntry("Exec"), "kavro");
  EXPECT_TRUE(fs::is_regular_file(prefix_ + "/share/icons/hicolor/scalable/apps/" + desktopEntry("Icon") + ".svg"))
      << desktopEntry("Icon");
  // The icon is an SVG drawing that a parser accepts.
  std::string svg = readAll(prefix_ + "/share/icons/hicolor/scalable/apps/" + kId + ".svg");
  GMarkupParser none{};
  GMarkupParseContext* context = g_markup_parse_context_new(&none, G_MARKUP_DEFAULT_FLAGS, nullptr, nullptr);
  EXPECT_TRUE(g_markup_parse_context_parse(context, svg.data(), static_cast<gssize>(svg.size()), nullptr) &&
              g_markup_parse_context_end_parse(context, nullptr));
  g_markup_parse_context_free(context);
  EXPECT_NE(svg.find("<svg"), std::string::npos);

  Metainfo info = readMetainfo(readAll(prefix_ + "/share/metainfo/" + kId + ".metainfo.xml"));
  EXPECT_EQ(info.launchable, kId + ".desktop");
  EXPECT_TRUE(fs::is_regular_file(prefix_ + "/share/applications/" + info.launchable));
  ASSERT_FALSE(info.releases.empty());
  EXPECT_EQ(info.releases.front(), KAVRO_VERSION) << "the newest release is this build's version";
}

// The AppArmor profile attaches to the Debian package's program and allows it user namespaces;
// where apparmor_parser knows the rule (AppArmor 4, Ubuntu 24.04 and later) it compiles the
// profile without loading it.
TEST_F(Install, TheAppArmorProfileNamesTheProgramAndParses) {
  std::string profile = prefix_ + "/share/kavro/apparmor/kavro";
  std::string text = readAll(profile);
  EXPECT_NE(text.find("\nprofile kavro /usr/" + kExecutable + " flags=(unconfined) {\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  userns,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nabi <abi/4.0>,\n"), std::string::npos) << text;
  auto version = runCommand({"apparmor_parser", "--version"});
  if (version.status != 0) GTEST_SKIP() << "apparmor_parser is not installed here";
  if (!fs::exists("/etc/apparmor.d/abi/4.0")) {
    GTEST_SKIP() << "this AppArmor has no user-namespace rule (no abi/4.0): "
                 << version.out.substr(0, version.out.find('\n'));
  }
  auto parsed = runCommand({"apparmor_parser", "-Q", "-K", profile});
  EXPECT_EQ(parsed.status, 0) << parsed.out << parsed.err;
}

}  // namespace
