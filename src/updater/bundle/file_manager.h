#pragma once
// Showing a saved file to the player in the desktop's file manager.
#include <functional>
#include <string>

namespace updater::bundle {

enum class Shown {
  Selected,      // a file manager shows the file selected
  FolderOpened,  // no file manager answered; the folder was opened with its default application
  Nothing,       // neither worked
};

// Asks the session bus's org.freedesktop.FileManager1 to show the file at the absolute path
// selected; when no file manager answers, opens the file's folder instead. Returns at once; done,
// when given, runs on the main loop with the outcome.
void showInFileManager(const std::string& path, std::function<void(Shown)> done = {});

}  // namespace updater::bundle
