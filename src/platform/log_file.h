#pragma once
// The log file a player can send: $XDG_STATE_HOME/Kavro/kavro.log, the program's event lines and
// every warning, each with its time. It holds at most about twice the cap: when kavro.log grows past
// it, it becomes kavro.log.1 (replacing the one before) and a new kavro.log begins. Lines are
// scrubbed first (log_scrub.h): one line each, of limited length, without an address's user,
// query or fragment, a token in a path, or a cookie's or credential's value. The files are
// opened without following a link and only when they are plain files.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_scrub.h"

namespace platform {

class LogFile {
 public:
  LogFile(std::string path, size_t cap);
  // Appends one scrubbed line after its time, rotating first when the file has grown past the cap.
  void write(std::string_view line);
  // The last count lines of the log, the rotated file's included, oldest first, each scrubbed
  // again (a line written by an older Kavro may not have been).
  std::vector<std::string> lastLines(size_t count) const;
  const std::string& path() const { return path_; }

 private:
  void rotate();
  std::string path_;
  size_t cap_;
  size_t size_ = 0;  // of the current file, as far as this object wrote or found it
};

// Starts writing the program's log messages (the domain "Kavro" at any level, other domains from
// warnings up) to a LogFile in folder, besides GLib's own output. Called once, first in main.
void startLogFile(const std::string& folder, size_t cap = 512 * 1024);
// The running program's log, or none before startLogFile.
LogFile* logFile();

}  // namespace platform
