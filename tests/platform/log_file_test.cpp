// The log file a player sends: scrubbed lines, its cap and rotation, its last lines, and the
// program's log messages reaching it from the main thread and from others.
#include "platform/log_file.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "temp_dir.h"

using platform::LogFile;
using platform::scrubLogLine;

namespace {

TEST(LogFile, LinesAreScrubbedOfQueriesAndCredentials) {
  struct Case {
    const char* line;
    const char* written;
  };
  const Case cases[] = {
      {"launcher ready: Kavro is up to date.", "launcher ready: Kavro is up to date."},
      {"note data: Saving Kavro's world…", "note data: Saving Kavro's world…"},
      {"load kavro-app://www.kavro.example/play?session=abc&x=1 failed",
       "load kavro-app://www.kavro.example/play?… failed"},
      {"page https://www.kavro.example/news#token=abc", "page https://www.kavro.example/news#…"},
      {"path /play?code=123, then /idle", "path /play?…, then /idle"},
      {"\"https://h.example/a?b=c\" quoted", "\"https://h.example/a?…\" quoted"},
      {"a question? not an address", "a question? not an address"},
      {"sent Cookie: sid=1; other=2", "sent Cookie: (not written down)"},
      {"answer set-cookie: sid=1", "answer set-cookie: (not written down)"},
      {"Authorization: Bearer abc", "Authorization: (not written down)"},
      {"x-cookie: is another header", "x-cookie: is another header"},
      {"two lines\nCookie: a", "two lines\nCookie: (not written down)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(scrubLogLine(c.line), c.written);
  }
}

std::vector<std::string> messagesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(line.substr(line.find(' ') + 1));
  return messages;
}

TEST(LogFile, ItRotatesPastTheCapAndKeepsOneOldFile) {
  TempDir dir;
  std::string path = dir.file("kavro.log");
  LogFile log(path, 200);
  for (int i = 0; i < 20; ++i) log.write("line " + std::to_string(i) + " with some words to fill it");
  auto current = platform::readFile(path).value_or("");
  auto old = platform::readFile(path + ".1").value_or("");
  EXPECT_LE(current.size(), 200u);
  EXPECT_LE(old.size(), 200u);
  EXPECT_FALSE(old.empty());
  EXPECT_FALSE(platform::fileExists(path + ".2"));
  EXPECT_NE(current.find("line 19 "), std::string::npos);
  auto last = messagesOf(log.lastLines(5));
  ASSERT_EQ(last.size(), 5u);
  EXPECT_EQ(last.front(), "line 15 with some words to fill it") << "across the two files, oldest first";
  EXPECT_EQ(last.back(), "line 19 with some words to fill it");

  // A program started again goes on from the file as it is.
  LogFile again(path, 200);
  again.write("started again");
  EXPECT_EQ(messagesOf(again.lastLines(1)), std::vector<std::string>{"started again"});
  EXPECT_LE(platform::readFile(path).value_or("").size(), 200u);
}

TEST(LogFile, EachLineStartsWithItsTimeInUtcWhateverTheLocale) {
  TempDir dir;
  setlocale(LC_ALL, "de_DE.UTF-8");
  LogFile log(dir.file("kavro.log"), 4096);
  log.write("one");
  setlocale(LC_ALL, "C");
  auto lines = log.lastLines(10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(g_regex_match_simple("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z one$", lines[0].c_str(),
                                   G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << lines[0];
}

TEST(LogFile, TheProgramsMessagesAndEveryonesWarningsReachTheFile) {
  TempDir dir;
  platform::startLogFile(dir.path());
  g_log("Kavro", G_LOG_LEVEL_DEBUG, "stop seal at kavro-app://www.kavro.example/play?k=1");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "a toolkit's chatter");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "a toolkit's warning");
  std::thread worker([] { g_log("Kavro", G_LOG_LEVEL_WARNING, "from a worker"); });
  worker.join();
  // A message from another thread is written on the main loop's turn.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  auto lines = messagesOf(platform::logFile()->lastLines(10));
  EXPECT_EQ(lines, (std::vector<std::string>{"stop seal at kavro-app://www.kavro.example/play?…",
                                             "warning (Gtk): a toolkit's warning", "warning (Kavro): from a worker"}));
  EXPECT_EQ(platform::logFile()->path(), dir.file("kavro.log"));
}

}  // namespace
