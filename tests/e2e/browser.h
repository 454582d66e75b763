#pragma once
// A stand-in for the player's browser in a test profile.
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"

namespace e2e {

// Makes a small program the profile's default browser and mail program, and the handler of the
// made-up scheme "kavrotest" and of "zoommtg" and "steam"; it writes down what it was asked to
// open in the file this answers, one line a start.
inline std::filesystem::path installBrowser(const std::filesystem::path& profile) {
  std::filesystem::path opened = profile / "opened.txt";
  std::filesystem::path browser = profile / "browser.sh";
  std::filesystem::create_directories(profile / "data" / "applications");
  std::filesystem::create_directories(profile / "config");
  platform::writeAtomically(browser.string(), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  ::chmod(browser.c_str(), 0755);
  platform::writeAtomically((profile / "data" / "applications" / "kavro-test-browser.desktop").string(),
                            "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + browser.string() +
                                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                                "x-scheme-handler/kavrotest;x-scheme-handler/zoommtg;x-scheme-handler/steam;\n");
  platform::writeAtomically((profile / "config" / "mimeapps.list").string(),
                            "[Default Applications]\nx-scheme-handler/http=kavro-test-browser.desktop\n"
                            "x-scheme-handler/https=kavro-test-browser.desktop\n"
                            "x-scheme-handler/mailto=kavro-test-browser.desktop\n"
                            "x-scheme-handler/kavrotest=kavro-test-browser.desktop\n"
                            "x-scheme-handler/zoommtg=kavro-test-browser.desktop\n"
                            "x-scheme-handler/steam=kavro-test-browser.desktop\n");
  return opened;
}

}  // namespace e2e
