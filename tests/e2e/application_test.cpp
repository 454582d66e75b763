// The application object on a real display: a start that throws quits with a clear message.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "desktop.h"
#include "temp_dir.h"

namespace {

TEST(Application, AStartThatThrowsQuitsWithItsReasonAndStatusOne) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  TempDir dir;
  // Stderr is merged into the stdout pipe, so the one transcript read below holds both what the
  // program logs and what it prints.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  g_subprocess_launcher_setenv(launcher, "DISPLAY", desktop.display().c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "GDK_BACKEND", "x11", TRUE);
  g_subprocess_launcher_setenv(launcher, "NO_AT_BRIDGE", "1", TRUE);
  // The address is a path in the test's fresh folder where nothing listens, so the program finds
  // no session bus there, whatever bus the machine runs.
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).c_str(), TRUE);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawn(launcher, &error, KAVRO_FAILING_START, nullptr);
  g_object_unref(launcher);
  // The message is streamed only when the assertion fails, which is when the spawn has set error;
  // after a successful spawn error is still null.
  ASSERT_NE(process, nullptr) << error->message;

  gchar* output = nullptr;
  // Reads to the end of the output and waits for the process to end, which the exit queries below
  // need.
  ASSERT_TRUE(g_subprocess_communicate_utf8(process, nullptr, nullptr, &output, nullptr, nullptr));
  std::string transcript = output ? output : "";
  g_free(output);
  // An exit status exists only for a process that exited by itself; one ended by a signal stops
  // the test here.
  ASSERT_TRUE(g_subprocess_get_if_exited(process)) << "the program did not quit by itself:\n" << transcript;
  EXPECT_EQ(g_subprocess_get_exit_status(process), 1) << transcript;
  g_object_unref(process);
  EXPECT_NE(transcript.find("CRITICAL **"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Kavro could not start: the data folder is gone"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("terminating"), std::string::npos) << "the application shut down in order:\n" << transcript;
}

}  // namespace
