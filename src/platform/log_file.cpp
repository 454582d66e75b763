/*
 * Routes GLib log messages into a file of limited size and reads its last lines back. Once
 * startLogFile has installed writer, GLib hands it messages; it picks those to keep and sends them
 * through the main context to writeLine, which gives them to the one LogFile that running() holds.
 * LogFile opens the file afresh for each line and keeps just a byte count, which decides when to
 * rotate. Reading goes from tailOf through linesOf to lastLines.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/fd.h"
#include "platform/files.h"

namespace platform {
namespace {

std::string timeNow() {
  GDateTime* now = g_date_time_new_now_utc();
  gchar* text = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S");
  char millis[16];
  // Microseconds are cut down to milliseconds, so 45678 gives ".045Z".
  std::snprintf(millis, sizeof millis, ".%03dZ", g_date_time_get_microsecond(now) / 1000 % 1000);
  std::string stamp = std::string(text ? text : "") + millis;
  g_free(text);
  g_date_time_unref(now);
  return stamp;
}

// Opens the log's file itself: never through a link planted at its name, never a device or a
// pipe (which would also block an open for writing).
int openLogFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  struct stat info {};
  // Looks at the opened descriptor, not the name, which may lead to another file by now.
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The file's last `most` bytes, from the start of a line.
std::string tailOf(const std::string& path, size_t most) {
  Fd fd(openLogFile(path, O_RDONLY));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return "";
  off_t from = info.st_size > static_cast<off_t>(most) ? info.st_size - static_cast<off_t>(most) : 0;
  std::string text(static_cast<size_t>(info.st_size - from), '\0');
  ssize_t got = ::pread(fd.get(), text.data(), text.size(), from);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // A read that begins mid-file may begin mid-line, so everything through the first newline goes:
  // "lf\nnext\n" leaves "next\n".
  if (from > 0) text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
  return text;
}

std::vector<std::string> linesOf(const std::string& path, size_t most) {
  std::vector<std::string> lines;
  std::string text = tailOf(path, most);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(scrubLogLine(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Takes over the size of a file left by an earlier run, so the cap counts across restarts; a
// missing file counts as 0.
LogFile::LogFile(std::string path, size_t cap) : path_(std::move(path)), cap_(cap) {
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) size_ = static_cast<size_t>(info.st_size);
}

void LogFile::write(std::string_view line) {
  std::string text = timeNow() + " " + scrubLogLine(line) + "\n";
  // With a cap of 100 and 80 bytes held, a 30-byte line rotates first. An empty file is never
  // rotated, so a line longer than the cap still gets written.
  if (size_ > 0 && size_ + text.size() > cap_) rotate();
  Fd fd(openLogFile(path_, O_WRONLY | O_APPEND | O_CREAT));
  if (fd.get() < 0) return;
  ssize_t written = ::write(fd.get(), text.data(), text.size());
  if (written > 0) size_ += static_cast<size_t>(written);
}

void LogFile::rotate() {
  ::rename(path_.c_str(), (path_ + ".1").c_str());
  size_ = 0;
}

std::vector<std::string> LogFile::lastLines(size_t count) const {
  // Each file holds about cap_ bytes; more is not this program's writing.
  size_t most = std::max<size_t>(cap_, 64 * 1024) + kLogLineMaxBytes;
  std::vector<std::string> lines = linesOf(path_ + ".1", most);
  std::vector<std::string> current = linesOf(path_, most);
  lines.insert(lines.end(), current.begin(), current.end());
  // The rotated file's lines come first, so dropping from the front keeps the newest.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

namespace {

std::unique_ptr<LogFile>& running() {
  static std::unique_ptr<LogFile> file;
  return file;
}

const char* field(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i) {
    if (g_strcmp0(fields[i].key, key) == 0 && fields[i].value) return static_cast<const char*>(fields[i].value);
  }
  return nullptr;
}

// Tests the gravest flag first, so a message with several gets the worst word.
const char* levelWord(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "error";
  if (level & G_LOG_LEVEL_CRITICAL) return "critical";
  if (level & G_LOG_LEVEL_WARNING) return "warning";
  if (level & G_LOG_LEVEL_MESSAGE) return "message";
  return "info";
}

// The file is written on the main loop's thread, or by a thread that holds the main context, so
// two writers never meet.
gboolean writeLine(gpointer data) {
  if (running()) running()->write(*static_cast<std::string*>(data));
  return G_SOURCE_REMOVE;
}

GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const char* domain = field(fields, count, "GLIB_DOMAIN");
  const char* message = field(fields, count, "MESSAGE");
  bool ours = g_strcmp0(domain, "Kavro") == 0;
  bool serious = level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
  if (message && (ours || serious)) {
    // The program's own debug lines stay bare; others get a prefix, as in "warning (Gtk): text".
    std::string line = (ours && (level & G_LOG_LEVEL_DEBUG))
                           ? std::string(message)
                           : std::string(levelWord(level)) + " (" + (domain ? domain : "") + "): " + message;
    // The message is copied to the heap because writeLine may run after this call has returned;
    // the last argument frees the copy.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, writeLine, new std::string(std::move(line)),
                               [](gpointer text) { delete static_cast<std::string*>(text); });
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void startLogFile(const std::string& folder, size_t cap) {
  if (running()) return;
  createDirectories(folder);
  // The log is in place before the writer is installed, so the first message already finds it.
  running() = std::make_unique<LogFile>(joinPath(folder, "kavro.log"), cap);
  g_log_set_writer_func(writer, nullptr, nullptr);
}

LogFile* logFile() { return running().get(); }

}  // namespace platform
