/*
 * Checks how a bundle's version is read from its Info.plist, and which paths count as files the
 * user may run. The version cases build a property list in memory, encode it as XML or binary,
 * write it into a bundle in a temporary folder and read it back through bundleVersion. A string
 * value comes back unchanged, even when empty, while a missing key, another type or an unreadable
 * list gives no version at all. The executable cases set file modes on disk and ask
 * isExecutableFile about them.
 */
#include "updater/bundle/bundle_info.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>

#include "platform/files.h"
#include "temp_dir.h"

namespace updater {

using namespace updater::bundle;

namespace {

enum class Format { Xml, Binary };

// Takes ownership of root and frees it along with the library's buffer, so a caller must not use
// the list afterwards.
std::string encode(plist_t root, Format format) {
  char* bytes = nullptr;
  uint32_t length = 0;
  if (format == Format::Xml) {
    plist_to_xml(root, &bytes, &length);
  } else {
    plist_to_bin(root, &bytes, &length);
  }
  // The length is passed because a binary list can hold zero bytes; a null buffer, with length
  // still 0, becomes an empty string, which the caller's ASSERT_FALSE catches.
  std::string text(bytes ? bytes : "", length);
  free(bytes);
  plist_free(root);
  return text;
}

// The dictionary takes over value, so freeing the root in encode frees it too. CFBundleName is
// there in each case, so a list without the version key is still a filled dictionary.
plist_t dictionaryWith(const char* key, plist_t value) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleName", plist_new_string("Kavro"));
  if (value) plist_dict_set_item(root, key, value);
  return root;
}

// A bundle folder whose Info.plist holds exactly bytes.
std::string bundleWith(const TempDir& dir, const std::string& bytes) {
  std::string bundle = dir.file("Kavro.app");
  platform::createDirectories(bundle + "/Contents");
  platform::writeAtomically(bundle + "/Contents/Info.plist", bytes);
  return bundle;
}

}  // namespace

TEST(BundleVersion, ReadsTheShortVersionStringFromXmlAndBinaryLists) {
  struct Case {
    std::string what;
    std::function<plist_t()> root;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"a string", [] { return dictionaryWith("CFBundleShortVersionString", plist_new_string("1.3")); }, "1.3"},
      {"an odd string", [] { return dictionaryWith("CFBundleShortVersionString", plist_new_string("1.3.0 β")); },
       "1.3.0 β"},
      {"an empty string", [] { return dictionaryWith("CFBundleShortVersionString", plist_new_string("")); }, ""},
      {"a number", [] { return dictionaryWith("CFBundleShortVersionString", plist_new_real(1.3)); }, std::nullopt},
      {"no such key", [] { return dictionaryWith("CFBundleVersion", plist_new_string("1.3")); }, std::nullopt},
      {"a list at the top",
       [] {
         plist_t list = plist_new_array();
         plist_array_append_item(list, plist_new_string("1.3"));
         return list;
       },
       std::nullopt},
      {"a string at the top", [] { return plist_new_string("1.3"); }, std::nullopt},
  };
  for (auto format : {Format::Xml, Format::Binary}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + (format == Format::Xml ? " (XML)" : " (binary)"));
      TempDir dir;
      std::string bytes = encode(c.root(), format);
      ASSERT_FALSE(bytes.empty());
      // rfind with position 0 matches at the start or not at all, so this proves that the bytes
      // really are in the format under test.
      ASSERT_EQ(bytes.rfind(format == Format::Xml ? "<?xml" : "bplist00", 0), 0u);
      EXPECT_EQ(bundle::bundleVersion(bundleWith(dir, bytes)), c.version);
    }
  }
}

TEST(BundleVersion, NoneForMissingEmptyOrBrokenLists) {
  TempDir dir;
  EXPECT_EQ(bundle::bundleVersion(dir.file("Kavro.app")), std::nullopt) << "no bundle";
  // The last entry gives its length, 8 characters of the marker plus 3 zero bytes making 11, since
  // a plain literal would end at the first zero.
  const std::string broken[] = {
      "",
      "not a property list",
      "<?xml version=\"1.0\"?><plist><dict><key>CFBundleShortVersionString</key><string>1.3",
      std::string("bplist00\0\0\0", 11),
  };
  for (const auto& bytes : broken) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(bundle::bundleVersion(bundleWith(dir, bytes)), std::nullopt);
  }
  // The file left by the last broken case has to go first, or no folder could be made under its
  // name.
  platform::removeFile(dir.file("Kavro.app/Contents/Info.plist"));
  platform::createDirectories(dir.file("Kavro.app/Contents/Info.plist"));
  EXPECT_EQ(bundle::bundleVersion(dir.file("Kavro.app")), std::nullopt) << "a folder in its place";
}

TEST(BundleVersion, ExecutableFilesAreRegularFilesTheUserMayRun) {
  TempDir dir;
  auto make = [&](const std::string& name, mode_t mode) {
    platform::writeAtomically(dir.file(name), "#!/bin/sh\n");
    ::chmod(dir.file(name).c_str(), mode);
    return dir.file(name);
  };
  platform::createDirectories(dir.file("folder"));
  ::symlink(make("runs", 0755).c_str(), dir.file("link").c_str());
  struct Case {
    std::string path;
    bool executable;
  };
  const Case cases[] = {
      {make("runs", 0755), true},  {make("owner-only", 0700), true}, {make("plain", 0644), false},
      {dir.file("folder"), false}, {dir.file("link"), true},         {dir.file("missing"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(bundle::isExecutableFile(c.path), c.executable);
  }
}

}  // namespace updater
