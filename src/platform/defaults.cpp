#include "platform/defaults.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/log.h"

namespace platform {
namespace {

constexpr const char* kGroup = "Kavro";

// Holds the lock beside the store while it lives: one writer at a time, across processes.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    while (fd_.get() >= 0 && ::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) break;
    }
  }
  ~FileLock() {
    if (fd_.get() >= 0) ::flock(fd_.get(), LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  Fd fd_;
};

// A value in the key file's own form, as g_key_file_set_string writes it.
std::string escaped(const std::string& value) {
  GKeyFile* scratch = g_key_file_new();
  g_key_file_set_string(scratch, kGroup, "k", value.c_str());
  gchar* raw = g_key_file_get_value(scratch, kGroup, "k", nullptr);
  std::string text = raw ? raw : "";
  g_free(raw);
  g_key_file_free(scratch);
  return text;
}

}  // namespace

struct Defaults::KeyFile {
  GKeyFile* keys = g_key_file_new();
  KeyFile() = default;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  ~KeyFile() { g_key_file_free(keys); }

  // Every key of this file's [Kavro] group set in other, as it is written here.
  void copyOnto(GKeyFile* other) const {
    gsize count = 0;
    gchar** names = g_key_file_get_keys(keys, kGroup, &count, nullptr);
    for (gsize i = 0; i < count; ++i) {
      gchar* value = g_key_file_get_value(keys, kGroup, names[i], nullptr);
      if (value) g_key_file_set_value(other, kGroup, names[i], value);
      g_free(value);
    }
    g_strfreev(names);
  }
};

// What tells one version of the file from another without reading it: a replaced file has
// another inode, one edited in place another size or change time.
struct Defaults::Stamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};

  static Stamp of(const std::string& path) {
    Stamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
  }
  bool operator==(const Stamp& o) const {
    auto same = [](timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           same(modified, o.modified) && same(changed, o.changed);
  }
};

std::string Defaults::standardPath() { return kavroFolder(UserFolder::Config, "defaults.ini"); }

Defaults& Defaults::standard() {
  static Defaults store(standardPath());
  return store;
}

Defaults::Defaults(std::string path)
    : path_(std::move(path)),
      file_(std::make_unique<KeyFile>()),
      pending_(std::make_unique<KeyFile>()),
      seen_(std::make_unique<Stamp>()) {
  std::lock_guard lock(mutex_);
  refresh();
}

Defaults::~Defaults() = default;

// Reads the file again when it changed since it was last read (always, when force: a writer
// must not trust a stamp, since an inode can be reused within one tick of the clock). A file that parses replaces
// what memory holds (the pending writes stay over it); a missing one is an empty store; one
// that does not parse leaves memory as it is.
Defaults::Loaded Defaults::refresh(bool force) {
  Stamp now = Stamp::of(path_);
  if (now == *seen_ && !force) return Loaded::Same;
  *seen_ = now;
  auto onDisk = std::make_unique<KeyFile>();
  GError* error = nullptr;
  bool parsed = g_key_file_load_from_file(onDisk->keys, path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error);
  if (!parsed && !g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    if (!saidBroken_) {
      logWarning("the settings file " + path_ + " does not parse (" + error->message +
                 "); Kavro keeps using the settings it had and will not write over the file until it parses");
    }
    saidBroken_ = true;
    g_error_free(error);
    return Loaded::Broken;
  }
  if (error) g_error_free(error);
  saidBroken_ = false;
  pending_->copyOnto(onDisk->keys);
  file_ = std::move(onDisk);
  return parsed ? Loaded::Parsed : Loaded::Absent;
}

std::optional<std::string> Defaults::string(const std::string& key) {
  std::lock_guard lock(mutex_);
  refresh();
  gchar* value = g_key_file_get_string(file_->keys, kGroup, key.c_str(), nullptr);
  if (!value) return std::nullopt;
  std::string result(value);
  g_free(value);
  return result;
}

bool Defaults::boolean(const std::string& key) {
  std::lock_guard lock(mutex_);
  refresh();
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
  refresh();
  GError* error = nullptr;
  gint64 value = g_key_file_get_int64(file_->keys, kGroup, key.c_str(), &error);
  if (error) {
    g_error_free(error);
    return 0;
  }
  return value;
}

bool Defaults::setString(const std::string& key, const std::string& value) { return write(key, escaped(value)); }

bool Defaults::setBoolean(const std::string& key, bool value) { return write(key, value ? "true" : "false"); }

bool Defaults::setInteger(const std::string& key, int64_t value) { return write(key, std::to_string(value)); }

// Under the lock, the file as it is now is the base: another Kavro's writes and the player's
// edits are kept, and only this key (with any pending ones) changes.
bool Defaults::write(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  g_key_file_set_value(pending_->keys, kGroup, key.c_str(), value.c_str());
  g_key_file_set_value(file_->keys, kGroup, key.c_str(), value.c_str());
  createDirectories(directoryOf(path_));
  FileLock held(path_ + ".lock");
  if (refresh(true) == Loaded::Broken) return false;
  gsize length = 0;
  gchar* text = g_key_file_to_data(file_->keys, &length, nullptr);
  if (!text) return false;
  bool written = writeAtomically(path_, std::string_view(text, length));
  g_free(text);
  if (!written) return false;
  *seen_ = Stamp::of(path_);
  pending_ = std::make_unique<KeyFile>();
  return true;
}

}  // namespace platform
