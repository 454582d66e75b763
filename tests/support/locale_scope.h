#pragma once
// Runs a test's code under a process locale, as a player's desktop sets it for the program (GTK
// calls setlocale(LC_ALL, "") at start). de_DE.UTF-8 writes a decimal comma; tools/install-deps
// generates it.
#include <clocale>
#include <string>

inline const char* const kPlayerLocales[] = {"C", "de_DE.UTF-8"};

class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : before_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleScope() { std::setlocale(LC_ALL, before_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  // Whether the locale is installed and now in force.
  bool ok() const { return ok_; }

 private:
  std::string before_;
  bool ok_ = false;
};
