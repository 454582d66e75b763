#pragma once
// Runs the test under a locale whose case mapping is not ASCII's: Turkish in ISO-8859-9, where
// toupper('i') is 'İ' (0xDD) and tolower('I') is 'ı' (0xFD). The locale is built with localedef
// into a folder of the test's own; without localedef or the Turkish sources the test is skipped.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "temp_dir.h"

class TurkishLocale {
 public:
  TurkishLocale() {
    std::string command = "localedef -i tr_TR -f ISO-8859-9 '" + dir_.file(kName) + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    const char* old = std::getenv("LOCPATH");
    if (old) oldLocpath_ = old;
    hadLocpath_ = old != nullptr;
    setenv("LOCPATH", dir_.path().c_str(), 1);
    saved_ = std::setlocale(LC_ALL, nullptr);
    active_ = std::setlocale(LC_ALL, kName) != nullptr;
  }
  ~TurkishLocale() {
    std::setlocale(LC_ALL, saved_.c_str());
    if (hadLocpath_) {
      setenv("LOCPATH", oldLocpath_.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;
  bool active() const { return active_; }

 private:
  static constexpr const char* kName = "tr_TR.ISO-8859-9";
  TempDir dir_;
  std::string saved_ = "C";
  std::string oldLocpath_;
  bool hadLocpath_ = false;
  bool active_ = false;
};
