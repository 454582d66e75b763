#include "platform/log_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/files.h"

namespace platform {
namespace {

// Headers whose values are someone's credentials.
constexpr std::string_view kSecretHeaders[] = {"cookie", "set-cookie", "authorization", "proxy-authorization"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool endsWord(char c) { return isSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == ','; }

// Whether the word starting at `from` is an address: it has "://" or starts with "/".
bool isAddress(std::string_view word) { return word.find("://") != std::string_view::npos || word.starts_with('/'); }

std::string withoutQueries(std::string_view line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    size_t end = i;
    while (end < line.size() && !endsWord(line[end])) ++end;
    std::string_view word = line.substr(i, end - i);
    size_t cut = word.find_first_of("?#");
    if (cut != std::string_view::npos && isAddress(word)) {
      out.append(word.substr(0, cut));
      out.append(word[cut] == '?' ? "?…" : "#…");
    } else {
      out.append(word);
    }
    if (end < line.size()) out.push_back(line[end]);
    i = end + 1;
  }
  return out;
}

std::string withoutSecretHeaders(const std::string& line) {
  std::string lower = line;
  for (char& c : lower) c = g_ascii_tolower(c);
  for (std::string_view name : kSecretHeaders) {
    std::string mark = std::string(name) + ":";
    for (size_t at = lower.find(mark); at != std::string::npos; at = lower.find(mark, at + 1)) {
      bool starts = at == 0 || !(g_ascii_isalnum(lower[at - 1]) || lower[at - 1] == '-');
      if (!starts) continue;
      return line.substr(0, at + mark.size()) + " (not written down)";
    }
  }
  return line;
}

std::string timeNow() {
  GDateTime* now = g_date_time_new_now_utc();
  gchar* text = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S");
  char millis[16];
  std::snprintf(millis, sizeof millis, ".%03dZ", g_date_time_get_microsecond(now) / 1000 % 1000);
  std::string stamp = std::string(text ? text : "") + millis;
  g_free(text);
  g_date_time_unref(now);
  return stamp;
}

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = readFile(path).value_or("");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string scrubLogLine(std::string_view line) { return withoutSecretHeaders(withoutQueries(line)); }

LogFile::LogFile(std::string path, size_t cap) : path_(std::move(path)), cap_(cap) {
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) size_ = static_cast<size_t>(info.st_size);
}

void LogFile::write(std::string_view line) {
  std::string text = timeNow() + " " + scrubLogLine(line);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  text.push_back('\n');
  if (size_ > 0 && size_ + text.size() > cap_) rotate();
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (written > 0) size_ += static_cast<size_t>(written);
}

void LogFile::rotate() {
  ::rename(path_.c_str(), (path_ + ".1").c_str());
  size_ = 0;
}

std::vector<std::string> LogFile::lastLines(size_t count) const {
  std::vector<std::string> lines = linesOf(path_ + ".1");
  std::vector<std::string> current = linesOf(path_);
  lines.insert(lines.end(), current.begin(), current.end());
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
    std::string line = (ours && (level & G_LOG_LEVEL_DEBUG))
                           ? std::string(message)
                           : std::string(levelWord(level)) + " (" + (domain ? domain : "") + "): " + message;
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, writeLine, new std::string(std::move(line)),
                               [](gpointer text) { delete static_cast<std::string*>(text); });
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void startLogFile(const std::string& folder, size_t cap) {
  if (running()) return;
  createDirectories(folder);
  running() = std::make_unique<LogFile>(joinPath(folder, "kavro.log"), cap);
  g_log_set_writer_func(writer, nullptr, nullptr);
}

LogFile* logFile() { return running().get(); }

}  // namespace platform
