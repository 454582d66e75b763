#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it.
#include <glib.h>
#include <glib/gstdio.h>

#include <filesystem>
#include <string>

class TempDir {
 public:
  TempDir() {
    gchar* made = g_dir_make_tmp("kavro-test-XXXXXX", nullptr);
    path_ = made ? made : "";
    g_free(made);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
