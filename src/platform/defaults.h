#pragma once
// The defaults store: a key file (group [Kavro]) at $XDG_CONFIG_HOME/Kavro/defaults.ini.
// Reads see the file as it is now: it is read again whenever it changed on disk (another
// Kavro, or the player's own hand). Every write goes to disk at once, atomically, merged into
// the file as it is then, under a lock on defaults.ini.lock beside it, so two Kavros writing at
// once lose nothing and a key edited by hand is kept. A file that does not parse (a typo, a save
// cut short) is never written over: its settings stay in memory, the writes made meanwhile too
// (written with the first write once it parses again), and the program says so once.
// Safe to use from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class Defaults {
 public:
  // The store of this user, created on first use.
  static Defaults& standard();
  static std::string standardPath();

  explicit Defaults(std::string path);
  ~Defaults();
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;

  std::optional<std::string> string(const std::string& key);
  bool boolean(const std::string& key);     // false when absent or not a boolean
  int64_t integer(const std::string& key);  // 0 when absent or not an integer

  // True when the value is on disk; false when it is kept in memory only (the file does not
  // parse, or it could not be written).
  bool setString(const std::string& key, const std::string& value);
  bool setBoolean(const std::string& key, bool value);
  bool setInteger(const std::string& key, int64_t value);

 private:
  struct KeyFile;
  struct Stamp;
  enum class Loaded { Same, Parsed, Absent, Broken };

  Loaded refresh(bool force = false);
  bool write(const std::string& key, const std::string& value);

  std::mutex mutex_;
  std::string path_;
  std::unique_ptr<KeyFile> file_;     // what the file said last time it parsed, pending writes over it
  std::unique_ptr<KeyFile> pending_;  // writes not yet on disk (made while the file did not parse)
  std::unique_ptr<Stamp> seen_;       // the file's stamp when last read
  bool saidBroken_ = false;           // the current broken file has been reported
};

}  // namespace platform
