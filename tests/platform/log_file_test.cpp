// The log file a player sends: scrubbed lines, its cap and rotation, its last lines, and the
// program's log messages reaching it from the main thread and from others.
#include "platform/log_file.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "temp_dir.h"

namespace platform {

namespace {

// Hostile lines and what is written down. A token in a path is a segment of 16 or more
// characters of letters, digits and "-_.~%=+" holding a letter and a digit, or any such run of 32.
TEST(LogFile, LinesAreScrubbedOfEverySecretHoweverWritten) {
  struct Case {
    const char* line;
    const char* written;
  };
  const Case cases[] = {
      // Kept as it is.
      {"launcher ready: Kavro is up to date.", "launcher ready: Kavro is up to date."},
      {"note data: Saving Kavro's world…", "note data: Saving Kavro's world…"},
      {"a question? not an address", "a question? not an address"},
      {"x-cookie: is another header", "x-cookie: is another header"},
      {"load kavro-app://www.kavro.example/packs/codex_0_0.json.gz",
       "load kavro-app://www.kavro.example/packs/codex_0_0.json.gz"},
      {"page /some-rather-long-page-name-without-digits", "page /some-rather-long-page-name-without-digits"},
      {"token count 3, cookies 2", "token count 3, cookies 2"},
      // Queries and fragments, whatever follows in them.
      {"load kavro-app://www.kavro.example/play?session=abc&x=1 failed",
       "load kavro-app://www.kavro.example/play?… failed"},
      {"page https://www.kavro.example/news#token=abc", "page https://www.kavro.example/news#…"},
      {"path /play?code=123, then /idle", "path /play?… then /idle"},
      {"\"https://h.example/a?b=c\" quoted", "\"https://h.example/a?…\" quoted"},
      {"load https://h.example/a?x=1,secret=abc now", "load https://h.example/a?… now"},
      {"load https://h.example/a?x=1)secret=abc now", "load https://h.example/a?… now"},
      {"load https://h.example/a?x='1'secret=abc now", "load https://h.example/a?… now"},
      {"(see https://h.example/a?k=v)", "(see https://h.example/a?…"},
      {"url=https://h.example/?q=1", "url=https://h.example/?…"},
      {"https://h.example?q=1", "https://h.example?…"},
      // Who is in the address.
      {"fetch https://player:hunter2@h.example:8443/a", "fetch https://…@h.example:8443/a"},
      {"fetch https://player@h.example/a", "fetch https://…@h.example/a"},
      {"proxy http://u:p@[::1]:3128/", "proxy http://…@[::1]:3128/"},
      // Tokens and parameters in paths.
      {"open /reset/3f9a8c7b2e1d4f6a9b8c?x=1", "open /reset/…?…"},
      {"open https://h.example/reset/3f9a8c7b2e1d4f6a9b8c/confirm", "open https://h.example/reset/…/confirm"},
      {"open /s/123e4567-e89b-12d3-a456-426614174000/x", "open /s/…/x"},
      {"open /play;jsessionid=ABC123", "open /play;…"},
      {"open /k/abcdefghijklmnopqrstuvwxyzabcdefgh", "open /k/…"},
      {"(/reset/eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.abc123)", "(/reset/…"},
      {"//evil.example/p?x", "//evil.example/p?…"},
      {"load https://h.example/a%zz?secret", "load (an address that does not parse)"},
      {"load http://[bad/x?secret", "load (an address that does not parse)"},
      // Credentials by name, in any spelling.
      {"sent Cookie: sid=1; other=2", "sent Cookie: (not written down)"},
      {"answer set-cookie: sid=1", "answer set-cookie: (not written down)"},
      {"Authorization: Bearer abc", "Authorization: (not written down)"},
      {"AUTHORIZATION:Bearer abc", "AUTHORIZATION: (not written down)"},
      {"headers {\"Cookie\": \"sid=1\"}", "headers {\"Cookie\": (not written down)"},
      {"cookie=sid=1", "cookie= (not written down)"},
      {"Set_Cookie = sid=1", "Set_Cookie = (not written down)"},
      {"set cookie: sid=1", "set cookie: (not written down)"},
      {"HTTP_COOKIE=sid=1", "HTTP_COOKIE= (not written down)"},
      {"Proxy-Authorization: Basic dTpw", "Proxy-Authorization: (not written down)"},
      {"proxy_authorization='Basic dTpw'", "proxy_authorization= (not written down)"},
      {"X-Auth-Token: abc", "X-Auth-Token: (not written down)"},
      {"x_auth_token=abc", "x_auth_token= (not written down)"},
      {"X-AUTH-TOKEN : abc", "X-AUTH-TOKEN : (not written down)"},
      {"sent access_token=abc and more", "sent access_token= (not written down)"},
      {"client_secret: s", "client_secret: (not written down)"},
      {"Password=hunter2", "Password= (not written down)"},
      {"x-api-key: k", "x-api-key: (not written down)"},
      // One line of text.
      {"two lines\nCookie: a", "two lines Cookie: (not written down)"},
      {"fake\n2026-01-01T00:00:00.000Z launcher ready", "fake 2026-01-01T00:00:00.000Z launcher ready"},
      {"bell\a tab\t cr\r del\x7f esc\x1b[31m", "bell  tab  cr  del  esc [31m"},
      {"c1\xc2\x85 ls\xe2\x80\xa8 rlo\xe2\x80\xae end", "c1  ls  rlo  end"},
      {"broken \xff\xfe utf-8", "broken \xef\xbf\xbd\xef\xbf\xbd utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(scrubLogLine(c.line), c.written);
    EXPECT_EQ(scrubLogLine(scrubLogLine(c.line)), c.written) << "scrubbing again changes nothing";
  }
}

// A long line is cut to the cap on a character's boundary and marked; a line at the cap is not.
TEST(LogFile, ALongLineIsCutOnACharacterAndMarked) {
  const std::string ellipsis = " …";
  for (size_t length :
       {platform::kLogLineMaxBytes - 1, platform::kLogLineMaxBytes, platform::kLogLineMaxBytes + 1, size_t{100000}}) {
    for (const std::string& unit : {std::string("a"), std::string("é"), std::string("€"), std::string("😀")}) {
      SCOPED_TRACE(std::to_string(length) + " bytes of " + unit);
      std::string line;
      while (line.size() + unit.size() <= length) line += unit;
      std::string written = scrubLogLine(line);
      EXPECT_LE(written.size(), platform::kLogLineMaxBytes);
      EXPECT_TRUE(g_utf8_validate(written.data(), static_cast<gssize>(written.size()), nullptr));
      if (line.size() <= platform::kLogLineMaxBytes) {
        EXPECT_EQ(written, line);
      } else {
        EXPECT_TRUE(written.ends_with(ellipsis));
        EXPECT_GT(written.size(), platform::kLogLineMaxBytes - ellipsis.size() - unit.size());
        EXPECT_TRUE(line.starts_with(written.substr(0, written.size() - ellipsis.size())));
      }
    }
  }
  // What is cut away is scrubbed first: a query at the cap never shows in part.
  std::string line = std::string(1970, 'a') + " https://h.example/?secret=1";
  EXPECT_EQ(scrubLogLine(line), std::string(1970, 'a') + " https://h.example/?…");
  line = std::string(1990, 'a') + " https://h.example/?secret=1";
  EXPECT_EQ(scrubLogLine(line), std::string(1990, 'a') + " https …");
}

// Lines made of random pieces of hostile ones: whatever the mixture, one line of valid UTF-8
// within the cap, with no control or bidirectional character, that a second scrub leaves as it is.
TEST(LogFile, EveryMixtureOfHostilePiecesIsOneSafeLine) {
  const char* pieces[] = {"https://",  "u:pw@",
                          "h.example", "/",
                          "reset",     "3f9a8c7b2e1d4f6a9b8c",
                          "?",         "#",
                          ",",         ")",
                          "'",         "\"",
                          " ",         "\n",
                          "\r",        "\t",
                          "Cookie",    ":",
                          "=",         "x_auth_token",
                          "é",         "\xe2\x80\xae",
                          ";",         "Authorization",
                          "%",         "%zz",
                          "[",         "::1",
                          "]",         "\xff",
                          "\xc2\x85",  "\x7f",
                          "…"};
  GRand* random = g_rand_new_with_seed(28);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    for (int n = g_rand_int_range(random, 1, 40); n > 0; --n) {
      line += pieces[g_rand_int_range(random, 0, G_N_ELEMENTS(pieces))];
    }
    if (round % 100 == 0) line += std::string(static_cast<size_t>(g_rand_int_range(random, 1900, 2100)), 'z');
    std::string written = scrubLogLine(line);
    SCOPED_TRACE(line);
    ASSERT_LE(written.size(), platform::kLogLineMaxBytes);
    ASSERT_TRUE(g_utf8_validate(written.data(), static_cast<gssize>(written.size()), nullptr));
    for (const char* hidden : {"\n", "\r", "\t", "\x7f", "\xe2\x80\xae", "\xc2\x85"}) {
      ASSERT_EQ(written.find(hidden), std::string::npos) << written;
    }
    ASSERT_EQ(scrubLogLine(written), written);
  }
  g_rand_free(random);
}

// Random addresses with a user, a token in the path, a query and a fragment full of the marks
// that used to end a word, among other words: none of their secrets is written down.
TEST(LogFile, NoAddressGetsItsSecretsThrough) {
  const char* marks[] = {",", ")", "'", "(", ";", "!", "*", "$", "&", "=", "+", "%41", "~", "|", "`", "{", "}"};
  const char* schemes[] = {"https://", "http://", "kavro-app://", "HTTPS://", "wss://", ""};
  const char* around[] = {"load ", "(", "'", "url=", "\"", "at:", "", "[", ", "};
  GRand* random = g_rand_new_with_seed(6);
  auto pick = [&](auto& list) { return std::string(list[g_rand_int_range(random, 0, G_N_ELEMENTS(list))]); };
  auto secretWith = [&](const char* secret) {
    std::string text;
    for (int n = g_rand_int_range(random, 0, 4); n > 0; --n) text += pick(marks) + "x";
    return text + secret + pick(marks);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string scheme = pick(schemes);
    std::string address = scheme;
    if (!scheme.empty()) {
      if (g_rand_boolean(random)) address += "player:PASSWORD" + secretWith("") + "@";
      address += g_rand_boolean(random) ? "h.example" : "[::1]";
      if (g_rand_boolean(random)) address += ":8443";
    }
    address += "/reset/a1b2c3d4e5f6a7b8c9d0TOKEN";
    if (g_rand_boolean(random)) address += ";jsessionid=SESSION1";
    address += "/x?" + secretWith("QUERYSECRET");
    if (g_rand_boolean(random)) address += "#" + secretWith("FRAGMENTSECRET");
    std::string line = pick(around) + address + (g_rand_boolean(random) ? " then more" : "");
    std::string written = scrubLogLine(line);
    SCOPED_TRACE(line);
    for (const char* secret : {"PASSWORD", "TOKEN", "SESSION1", "QUERYSECRET", "FRAGMENTSECRET"}) {
      ASSERT_EQ(written.find(secret), std::string::npos) << written;
    }
  }
  g_rand_free(random);
}

// A credential's name spelt every way: any letter case, "-", "_" or a space between words, quoted
// or not, spaces before ":" or "=".
TEST(LogFile, NoSpellingOfACredentialsNameGetsItsValueThrough) {
  const std::vector<std::vector<const char*>> names = {{"cookie"},
                                                       {"set", "cookie"},
                                                       {"authorization"},
                                                       {"proxy", "authorization"},
                                                       {"x", "auth", "token"},
                                                       {"http", "cookie"},
                                                       {"access", "token"},
                                                       {"client", "secret"},
                                                       {"password"}};
  const char* between[] = {"-", "_", " "};
  const char* quotes[] = {"", "\"", "'"};
  const char* spaces[] = {"", " ", "  ", "\t"};
  const char* separators[] = {":", "=", "=>"};
  GRand* random = g_rand_new_with_seed(2026);
  auto pick = [&](auto& list) { return std::string(list[g_rand_int_range(random, 0, G_N_ELEMENTS(list))]); };
  for (int round = 0; round < 20000; ++round) {
    const auto& words = names[static_cast<size_t>(g_rand_int_range(random, 0, static_cast<gint32>(names.size())))];
    std::string name;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) name += pick(between);
      for (const char* c = words[i]; *c; ++c) name.push_back(g_rand_boolean(random) ? g_ascii_toupper(*c) : *c);
    }
    std::string quote = pick(quotes);
    std::string line = "sent " + quote + name + quote + pick(spaces) + pick(separators) + pick(spaces) + quote +
                       "VALUE" + quote + " and VALUE2";
    std::string written = scrubLogLine(line);
    SCOPED_TRACE(line);
    ASSERT_EQ(written.find("VALUE"), std::string::npos) << written;
    ASSERT_TRUE(written.ends_with(" (not written down)")) << written;
  }
  g_rand_free(random);
}

std::vector<std::string> messagesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(line.substr(line.find(' ') + 1));
  return messages;
}

// A link planted at the log's names is neither written through nor read: the player's own files
// never reach the log or the clipboard; a pipe there does not hold the program up.
TEST(LogFile, ItNeverFollowsALinkOrOpensAnythingButAFile) {
  TempDir dir;
  std::string path = dir.file("kavro.log");
  std::string secret = dir.file("id_secret");
  ASSERT_TRUE(platform::writeAtomically(secret, "the player's own secret\n"));
  ASSERT_EQ(symlink(secret.c_str(), path.c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), (path + ".1").c_str()), 0);
  LogFile log(path, 4096);
  log.write("one");
  EXPECT_EQ(platform::readFile(secret), "the player's own secret\n");
  EXPECT_TRUE(log.lastLines(10).empty());

  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  log.write("two");  // returns at once: nothing reads the pipe
  EXPECT_TRUE(log.lastLines(10).empty());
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

}  // namespace platform
