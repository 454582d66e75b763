#include "platform/defaults.h"

#include <glib.h>

#include "platform/files.h"
#include "platform/folders.h"

namespace platform {
namespace {
constexpr const char* kGroup = "Kavro";
}

struct Defaults::KeyFile {
  GKeyFile* keys = g_key_file_new();
  ~KeyFile() { g_key_file_free(keys); }
};

std::string Defaults::standardPath() { return kavroFolder(UserFolder::Config, "defaults.ini"); }

Defaults& Defaults::standard() {
  static Defaults store(standardPath());
  return store;
}

Defaults::Defaults(std::string path) : path_(std::move(path)), file_(std::make_unique<KeyFile>()) {
  // A missing or unreadable file is an empty store.
  g_key_file_load_from_file(file_->keys, path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
}

Defaults::~Defaults() = default;

std::optional<std::string> Defaults::string(const std::string& key) {
  std::lock_guard lock(mutex_);
  gchar* value = g_key_file_get_string(file_->keys, kGroup, key.c_str(), nullptr);
  if (!value) return std::nullopt;
  std::string result(value);
  g_free(value);
  return result;
}

bool Defaults::boolean(const std::string& key) {
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  gboolean value = g_key_file_get_boolean(file_->keys, kGroup, key.c_str(), &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  return value;
}

int64_t Defaults::integer(const std::string& key) {
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  gint64 value = g_key_file_get_int64(file_->keys, kGroup, key.c_str(), &error);
  if (error) {
    g_error_free(error);
    return 0;
  }
  return value;
}

bool Defaults::setString(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  rereadBeforeWrite();
  g_key_file_set_string(file_->keys, kGroup, key.c_str(), value.c_str());
  return save();
}

bool Defaults::setBoolean(const std::string& key, bool value) {
  std::lock_guard lock(mutex_);
  rereadBeforeWrite();
  g_key_file_set_boolean(file_->keys, kGroup, key.c_str(), value);
  return save();
}

bool Defaults::setInteger(const std::string& key, int64_t value) {
  std::lock_guard lock(mutex_);
  rereadBeforeWrite();
  g_key_file_set_int64(file_->keys, kGroup, key.c_str(), value);
  return save();
}

void Defaults::rereadBeforeWrite() {
  // The player may have edited the file by hand since: start from what it holds now, so that
  // a write changes its own key and nothing else.
  auto onDisk = std::make_unique<KeyFile>();
  GError* error = nullptr;
  if (g_key_file_load_from_file(onDisk->keys, path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    file_ = std::move(onDisk);
    return;
  }
  // A file removed by hand starts empty; one that no longer parses is written over from memory.
  if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) file_ = std::move(onDisk);
  g_error_free(error);
}

bool Defaults::save() {
  gsize length = 0;
  gchar* text = g_key_file_to_data(file_->keys, &length, nullptr);
  if (!text) return false;
  gchar* dir = g_path_get_dirname(path_.c_str());
  createDirectories(dir);
  g_free(dir);
  bool written = writeAtomically(path_, std::string_view(text, length));
  g_free(text);
  return written;
}

}  // namespace platform
