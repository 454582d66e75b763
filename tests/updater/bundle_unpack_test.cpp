/*
 * Checks what an update archive may put on disk, first as rules on text and then with real zip
 * files. The two tables ask the rules about entry names and link targets without touching the
 * disk. The later tests write an archive, unpack it into the work folder of a Scene and compare
 * snapshots: a good archive must give exactly the expected tree, and a hostile one must fail and
 * leave what lies around the work folder as it was. The work folder sits one level below the
 * scene's outer folder, so an entry that climbs out by one step lands where the comparison sees
 * it.
 */
#include "updater/bundle/unpack.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <functional>

#include <glib.h>

#include "bundle_support.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "updater/bundle/entry_rules.h"

namespace updater {

using namespace bundle_test;
using namespace updater::bundle;

namespace {

// Gives an empty string when getcwd fails, for example because the current folder was removed.
std::string currentFolder() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The name is looked for in /etc, where a fixed one could meet a file left by an earlier run. GLib
// allocates the text, so it is copied before g_free.
std::string randomName() {
  gchar* uuid = g_uuid_string_random();
  std::string name = std::string("kavro-escape-") + uuid;
  g_free(uuid);
  return name;
}

// An outer folder holding the archive, a file that must stay as it is, and the work folder.
struct Scene {
  TempDir outer;
  // Members are initialised in the order they are declared, so outer must stay first: work and zip
  // ask it for their paths.
  std::string work = outer.file("work");
  std::string zip = outer.file("update.zip");
  Scene() {
    platform::createDirectories(work);
    platform::writeAtomically(outer.file("outside.txt"), "keep me");
  }
};

}  // namespace

TEST(BundleEntryRules, NamesStayInsideTheUnpackFolder) {
  // root marks a name that means the unpack folder itself, once its "." parts and empty parts are
  // dropped.
  struct Case {
    std::string name;
    bool allowed;
    bool root;
  };
  // For ".//./" nothing is left after dropping, so it names the root. An empty name is refused
  // rather than taken for the root, and "a/.." is refused although it would lead back to the root,
  // because a ".." part is not worked out but rejected.
  const Case cases[] = {
      {"Kavro.app/Contents/MacOS/Kavro", true, false},
      {"Kavro.app/", true, false},
      {"./Kavro.app//Contents/./Info.plist", true, false},
      {"..dots/x..", true, false},  // only a whole ".." part climbs
      {".", true, true},
      {"./", true, true},
      {".//./", true, true},
      {"", false, false},
      {"..", false, false},
      {"../x", false, false},
      {"Kavro.app/../../x", false, false},
      {"a/..", false, false},
      {"/abs", false, false},
      {"/", false, false},
      {"//x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bundle::entryNameAllowed(c.name), c.allowed);
    EXPECT_EQ(bundle::namesRoot(c.name), c.root);
  }
}

TEST(BundleEntryRules, LinkTargetsStayInsideTheUnpackFolder) {
  struct Case {
    std::string link;
    std::string target;
    bool allowed;
  };
  // A target is followed from the folder that holds the link. For Kavro.app/Contents/MacOS/top
  // that folder is MacOS: "../.." reaches Kavro.app and is allowed, one more ".." reaches the
  // unpack folder and is not. A link whose own name is not allowed is refused whatever its target.
  const Case cases[] = {
      {"Kavro.app/Contents/Frameworks/F.framework/F", "Versions/Current/F", true},
      {"Kavro.app/Contents/Frameworks/F.framework/Versions/Current", "A", true},
      {"Kavro.app/Contents/MacOS/res", "../Resources", true},
      {"Kavro.app/Contents/MacOS/top", "../..", true},  // the bundle itself
      {"./Kavro.app/Contents/MacOS/top", "../..", true},
      {"Kavro.app/Contents/MacOS/beside", "../../..", false},  // the unpack folder, beside the bundle
      {"Kavro.app/Contents/MacOS/Kavro", "../../../x", false},
      {"Kavro.app/Contents/MacOS/up", "../../../..", false},
      {"Kavro.app/top", ".", true},
      {"Kavro.app/beside", "..", false},
      {"Other.app/Contents/top", "../..", true},  // outside the bundle, the unpack folder bounds it
      {"a", ".", true},
      {"a", "..", false},
      {"./a/./b", "./../c", true},
      {"a/b", "../../c", false},
      {"a/b", "c/../../..", false},  // ".." after a name could pass through another link
      {"a/b", "x/..", false},
      {"a", "/etc", false},
      {"a", "", false},
      {"../a", "b", false},
      {"/a", "b", false},
  };
  for (const auto& c : cases) {
    // The trace shows both halves because several rows share the link name "a".
    SCOPED_TRACE(c.link + " -> " + c.target);
    EXPECT_EQ(bundle::symlinkTargetAllowed(c.link, c.target), c.allowed);
  }
}

TEST(BundleUnpack, AGoodBundleUnpacksWithItsModesAndLinks) {
  Scene scene;
  // The set-id and open modes near the end are there to be cut down; the map below shows which
  // bits survive.
  ASSERT_TRUE(writeZip(scene.zip, {
                                      folder("Kavro.app/"),
                                      folder("Kavro.app/Contents/"),
                                      folder("Kavro.app/Contents/MacOS/", 0750),
                                      file("Kavro.app/Contents/MacOS/Kavro", "#!/bin/sh\n", 0755),
                                      file("Kavro.app/Contents/Info.plist", "<plist/>", 0644),
                                      folder("Kavro.app/Contents/Resources/", 0555),  // set after its files
                                      file("Kavro.app/Contents/Resources/sleep.html", "<p>zz</p>", 0444),
                                      linkEntry("Kavro.app/Contents/MacOS/res", "../Resources"),
                                      linkEntry("Kavro.app/Contents/Current", "Resources/sleep.html"),
                                      file("Kavro.app/Contents/Resources/suid", "x", 04755),
                                      folder("Kavro.app/Contents/Shared/", 0777),
                                      file("Kavro.app/Contents/Shared/open", "x", 0666),
                                  }));
  ASSERT_TRUE(bundle::unpackZip(scene.zip, scene.work));
  // Modes are in octal, followed by a file's content or a link's target. Write permission for
  // group and others is taken away, so 0777 becomes 755 and 0666 becomes 644, while 0750 stays as
  // it is.
  std::map<std::string, std::string> expected = {
      {"Kavro.app", "folder 755"},
      {"Kavro.app/Contents", "folder 755"},
      {"Kavro.app/Contents/MacOS", "folder 750"},
      {"Kavro.app/Contents/MacOS/Kavro", "file 755 #!/bin/sh\n"},
      {"Kavro.app/Contents/MacOS/res", "link ../Resources"},
      {"Kavro.app/Contents/Info.plist", "file 644 <plist/>"},
      {"Kavro.app/Contents/Current", "link Resources/sleep.html"},
      {"Kavro.app/Contents/Resources", "folder 555"},
      {"Kavro.app/Contents/Resources/sleep.html", "file 444 <p>zz</p>"},
      {"Kavro.app/Contents/Resources/suid", "file 755 x"},  // set-user-ID dropped
      {"Kavro.app/Contents/Shared", "folder 755"},          // no one else writes into it
      {"Kavro.app/Contents/Shared/open", "file 644 x"},
  };
  // Comparing the whole map also catches an entry that should not be there.
  EXPECT_EQ(snapshot(scene.work), expected);
}

TEST(BundleUnpack, FoldersTheArchiveLeavesOutAreMadeAndAnEmptyArchiveIsWhole) {
  Scene scene;
  // The file's three parent folders have no entries of their own, so unpacking has to make them.
  // The "./" entry names the work folder, which already exists, and must not count as an error.
  ASSERT_TRUE(writeZip(scene.zip, {folder("./"), file("Kavro.app/Contents/MacOS/Kavro", "run", 0700)}));
  ASSERT_TRUE(bundle::unpackZip(scene.zip, scene.work));
  EXPECT_EQ(platform::readFile(scene.work + "/Kavro.app/Contents/MacOS/Kavro"), "run");
  struct stat info {};
  ASSERT_EQ(::stat(scene.work.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u) << "the work folder keeps its own mode";

  Scene empty;
  // An archive without entries is a valid one and must not be confused with one that cannot be
  // read.
  ASSERT_TRUE(writeZip(empty.zip, {}));
  EXPECT_TRUE(bundle::unpackZip(empty.zip, empty.work));
  EXPECT_TRUE(snapshot(empty.work).empty());
}

TEST(BundleUnpack, HostileArchivesFailAndWriteNothingOutside) {
  const std::string etcName = randomName();
  // The entries are built from the scene because the row with an absolute name needs a path in
  // that scene's own outer folder, known only once the scene exists.
  struct Case {
    std::string what;
    std::function<std::vector<Entry>(const Scene&)> entries;
  };
  const Case cases[] = {
      {"a name that climbs", [](const Scene&) { return std::vector{file("../x", "out")}; }},
      {"a name that climbs from inside",
       [](const Scene&) {
         // The first entry is harmless, so the archive has to fail as a whole even though part of
         // it was acceptable.
         return std::vector{file("Kavro.app/ok", "in"), file("Kavro.app/../../x", "out")};
       }},
      {"an absolute name", [](const Scene& s) { return std::vector{file(s.outer.file("abs"), "out")}; }},
      {"a link to /etc", [](const Scene&) { return std::vector{linkEntry("Kavro.app/etc", "/etc")}; }},
      {"a link that climbs", [](const Scene&) { return std::vector{linkEntry("Kavro.app/Contents/up", "../../..")}; }},
      {"a link from the bundle to the folder beside it",
       [](const Scene&) { return std::vector{linkEntry("Kavro.app/Contents/up", "../..")}; }},
      {"one name twice",
       [](const Scene&) {
         return std::vector{file("Kavro.app/Contents/Info.plist", "first"),
                            file("Kavro.app/Contents/Info.plist", "2nd")};
       }},
      {"one name twice, spelt another way",
       [](const Scene&) {
         // With "." and empty parts dropped, both spellings are the same path, so repeats have to
         // be found on the cleaned name and not on the raw text.
         return std::vector{file("Kavro.app/Contents/Info.plist", "first"),
                            file("./Kavro.app//Contents/./Info.plist", "2nd")};
       }},
      {"a link to /etc, then a file through it",
       [&](const Scene&) {
         return std::vector{linkEntry("Kavro.app/etc", "/etc"), file("Kavro.app/etc/" + etcName, "out")};
       }},
      {"a link that climbs, then a file through it",
       [](const Scene&) {
         return std::vector{linkEntry("Kavro.app/up", "../.."), file("Kavro.app/up/x", "out")};
       }},
      {"a link that climbs through another link",
       [](const Scene&) {
         // Read as text, x/../.. from the folder s leads to Kavro.app and looks harmless. On disk
         // x leads to Kavro.app, the first ".." from there to the work folder and the second to
         // the outer folder, so the last file would land outside.
         return std::vector{folder("Kavro.app/s/"), linkEntry("Kavro.app/s/x", ".."),
                            linkEntry("Kavro.app/s/l", "x/../.."), file("Kavro.app/s/l/x", "out")};
       }},
      {"a file through a link that stays inside",
       [](const Scene&) {
         // This link is within the rules by itself. The archive must still fail, because a file
         // may not be written through a link, wherever it leads.
         return std::vector{folder("Kavro.app/Contents/"), linkEntry("Kavro.app/in", "Contents"),
                            file("Kavro.app/in/x", "through")};
       }},
      {"a name too long for a path",
       [](const Scene&) {
         // With Linux's PATH_MAX of 4096, the loop starts at 10 characters and adds 9 at a time;
         // after 454 rounds it stops at 4096, and the final x makes 4097, even before the work
         // folder's own path is counted.
         std::string deep = "Kavro.app/";
         while (deep.size() < PATH_MAX) deep += "abcdefgh/";
         return std::vector{file(deep + "x", "deep")};
       }},
  };
  // The current folder belongs to the whole process, so unpacking that moved it and then failed
  // would disturb whatever runs next.
  const std::string cwd = currentFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    auto entries = c.entries(scene);
    ASSERT_TRUE(writeZip(scene.zip, entries));
    // These checks are on the test itself: had the zip writer dropped or cleaned a name, the
    // archive would be harmless and the row would prove nothing. Searching backwards from position
    // 0 asks whether the stored name begins with the given one.
    ASSERT_EQ(zipNames(scene.zip).size(), entries.size());
    EXPECT_EQ(zipNames(scene.zip).back().rfind(entries.back().name, 0), 0u) << "the hostile name was kept";
    auto before = snapshot(scene.outer.path(), "work");
    EXPECT_FALSE(bundle::unpackZip(scene.zip, scene.work));
    EXPECT_EQ(snapshot(scene.outer.path(), "work"), before);
    // /etc lies outside the scene, so the snapshots cannot show a file made there and it is asked
    // for by name.
    EXPECT_FALSE(platform::fileExists("/etc/" + etcName));
    EXPECT_EQ(currentFolder(), cwd);
  }
  ::unlink(("/etc/" + etcName).c_str());  // only if the check above failed
}

TEST(BundleUnpack, AZipCannotCarryAHardLinkOut) {
  // The zip format has no hard links: such an entry arrives as an empty file of its own.
  Scene scene;
  ASSERT_TRUE(writeZip(scene.zip, {hardLinkEntry("Kavro.app/h", "../outside.txt")}));
  auto before = snapshot(scene.outer.path(), "work");
  // The result is ignored on purpose: the archive may be taken or refused, as long as the outside
  // file gains no second name.
  bundle::unpackZip(scene.zip, scene.work);
  EXPECT_EQ(snapshot(scene.outer.path(), "work"), before);
  struct stat info {};
  ASSERT_EQ(::stat(scene.outer.file("outside.txt").c_str(), &info), 0);
  // The link count is the number of names a file has. A second name inside the work folder would
  // not show in the snapshots, but it would raise this to 2.
  EXPECT_EQ(info.st_nlink, 1u);
}

TEST(BundleUnpack, DamagedMissingOrForeignArchivesFail) {
  Scene scene;
  // The damage goes into the second file, so the failure must be reported even after the first one
  // was read whole.
  ASSERT_TRUE(writeZip(scene.zip, {file("Kavro.app/a", "first"), file("Kavro.app/b", "0123456789abcdef")}, true));
  std::string bytes = readAll(scene.zip);

  std::string damaged = bytes;
  // The text can be found only if it is stored uncompressed; otherwise the assertion stops the
  // test before it damages the wrong place.
  size_t at = damaged.find("0123456789abcdef");
  ASSERT_NE(at, std::string::npos);
  // One byte is swapped for another, the "5" for an "X", so sizes and offsets still agree and only
  // the checksum can tell.
  damaged[at + 5] = 'X';
  ASSERT_TRUE(platform::writeAtomically(scene.outer.file("damaged.zip"), damaged));
  EXPECT_FALSE(bundle::unpackZip(scene.outer.file("damaged.zip"), scene.work)) << "a bad checksum is an error";

  // A zip keeps its table of contents at the end, so the first half has lost it.
  ASSERT_TRUE(platform::writeAtomically(scene.outer.file("cut.zip"), bytes.substr(0, bytes.size() / 2)));
  EXPECT_FALSE(bundle::unpackZip(scene.outer.file("cut.zip"), scene.work));

  // A web server's error page saved under an archive's name is not a zip at all.
  ASSERT_TRUE(platform::writeAtomically(scene.outer.file("page.zip"), "<html>Not Found</html>"));
  EXPECT_FALSE(bundle::unpackZip(scene.outer.file("page.zip"), scene.work));

  EXPECT_FALSE(bundle::unpackZip(scene.outer.file("missing.zip"), scene.work));
  // The target folder has to exist already; unpacking into a missing one fails and does not create
  // it.
  EXPECT_FALSE(bundle::unpackZip(scene.zip, scene.outer.file("no-such-folder")));
  EXPECT_FALSE(platform::fileExists(scene.outer.file("no-such-folder/Kavro.app/a")));

  // The work folder is the one the failed attempts used, so this also shows that they leave
  // nothing there which stops a later unpacking.
  EXPECT_TRUE(bundle::unpackZip(scene.zip, scene.work)) << "the undamaged archive unpacks";
}

}  // namespace updater
