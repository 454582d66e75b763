#pragma once
// The defaults store: a key file (group [Kavro]) at $XDG_CONFIG_HOME/Kavro/defaults.ini.
// Every write goes to disk at once, atomically, over the file as it is then: it is read again
// first, so keys edited by hand while the program runs are kept. Safe to use from any thread.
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

  bool setString(const std::string& key, const std::string& value);
  bool setBoolean(const std::string& key, bool value);
  bool setInteger(const std::string& key, int64_t value);

 private:
  void rereadBeforeWrite();
  bool save();

  std::mutex mutex_;
  std::string path_;
  struct KeyFile;
  std::unique_ptr<KeyFile> file_;
};

}  // namespace platform
