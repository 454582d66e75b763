/*
 * Drives showInFileManager against a small desktop built for the test and watches which of two
 * ways it takes. With a FakeFileManager on the private bus, the call must arrive there with the
 * file's URI; without one, the folder must be opened by the default application, a script that
 * writes its argument to a file. desktop() has to come first in each test, because it sets the
 * environment that GIO reads for the bus and the applications. Answers arrive through the main
 * loop, so the tests run it until what they wait for has happened.
 */
#include "updater/bundle/file_manager.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/mainloop.h"

namespace updater {

using namespace updater::bundle;
using platform::MainLoop;
namespace fs = std::filesystem;

namespace {

// A desktop of the test's own: a private session bus (no services it could start) and a default
// application for folders that writes down what it was asked to open.
class Desktop {
 public:
  // If the folder cannot be made, root_ stays empty and daemon_ null, so ok() is false and the
  // tests stop with a message. The folder must exist before the other two steps, which write into
  // it.
  Desktop() {
    // mkdtemp writes the final name over the X characters, so this must be an array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kavro-file-manager-test-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    root_ = pattern;
    installFolderOpener();
    startBus();
  }
  // The daemon is ended and waited for before its folder goes, so it is not still using the socket
  // there. The error code form of remove_all keeps a failed removal from throwing out of the
  // destructor.
  ~Desktop() {
    if (daemon_) {
      g_subprocess_force_exit(daemon_);
      g_subprocess_wait(daemon_, nullptr, nullptr);
      g_object_unref(daemon_);
    }
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // A started process is not yet a bus that listens; the socket file appears when it does. Testing
  // daemon_ first also covers the case of an empty root_.
  bool ok() const { return daemon_ && fs::exists(root_ + "/bus"); }
  std::string address() const { return "unix:path=" + root_ + "/bus"; }
  std::string opened() const { return root_ + "/opened.txt"; }
  std::string file(const std::string& name) const { return root_ + "/" + name; }

 private:
  void installFolderOpener() {
    std::string opener = root_ + "/open-folder.sh";
    // The script writes to a temporary name and then renames it, so a test that waits for
    // opened.txt to exist finds the whole line in it.
    platform::writeAtomically(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + opened() + ".tmp' && mv '" + opened() +
                                          ".tmp' '" + opened() + "'\n");
    ::chmod(opener.c_str(), 0755);
    platform::createDirectories(root_ + "/data/applications");
    platform::createDirectories(root_ + "/config");
    platform::createDirectories(root_ + "/system");
    platform::writeAtomically(
        root_ + "/data/applications/kavro-test-folders.desktop",
        "[Desktop Entry]\nType=Application\nName=Folders\nExec=" + opener + " %u\nMimeType=inode/directory;\n");
    // The desktop file offers the script for folders, and this list makes it the default one.
    platform::writeAtomically(root_ + "/config/mimeapps.list",
                              "[Default Applications]\ninode/directory=kavro-test-folders.desktop\n");
    g_setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), TRUE);
    g_setenv("XDG_DATA_DIRS", (root_ + "/system").c_str(), TRUE);  // the machine's own applications stay out
  }
  void startBus() {
    std::string config = root_ + "/bus.conf";
    // The bus accepts only the EXTERNAL method, which goes by the user id of the connecting
    // process. The policy lets a client own whatever name it asks for, which the fake file manager
    // needs.
    platform::writeAtomically(config,
                              "<busconfig><type>session</type><listen>" + address() +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                  "</policy></busconfig>\n");
    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    // With --nofork the daemon stays the direct child, so the handle kept here is the process that
    // the destructor ends.
    daemon_ = g_subprocess_new(flags, nullptr, "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", nullptr);
    // Waits at most 100 times 50 milliseconds, about 5 seconds, and not at all if the daemon could
    // not be started.
    for (int i = 0; i < 100 && daemon_ && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set even when the daemon did not start, so that the code under test does not reach the
    // user's real session bus.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address().c_str(), TRUE);
  }

  std::string root_;
  GSubprocess* daemon_ = nullptr;
};

// Made on first use, before anything in the process asks GIO for the bus or for applications.
Desktop& desktop() {
  // One instance serves the whole process, because GIO keeps its session bus connection and would
  // not notice a second address.
  static Desktop instance;
  return instance;
}

// A stand-in file manager on the bus that keeps the ShowItems calls it answers.
class FakeFileManager {
 public:
  // Opens a connection of its own rather than GIO's shared one, so the fake is a separate peer to
  // the code under test. The object is registered before the name is requested: a caller that
  // finds the name must also find the object. If connecting fails, acquired stays false and the
  // test's wait runs out.
  explicit FakeFileManager(const std::string& address) {
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (!connection_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface, so the parsed description can go
    // at once.
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(connection_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          onAcquired, nullptr, this, nullptr);
  }
  // Undoes the constructor in reverse. The name has to leave the bus here, since the next test
  // shares the desktop and relies on there being no file manager.
  ~FakeFileManager() {
    if (owner_) g_bus_unown_name(owner_);
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  // The bus callbacks hold this object's address, so a copy would not receive them and would
  // release the same handles again.
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  bool acquired = false;
  std::vector<std::vector<std::string>> shown;  // the URIs of each call
  // Filled together with shown, so one index means the same call in both.
  std::vector<std::string> startupIds;

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
      "</method></interface></node>";

  static void onAcquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<FakeFileManager*>(self)->acquired = true;
  }
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    if (g_strcmp0(method, "ShowItems") == 0) {
      gchar** uris = nullptr;
      const gchar* startup = nullptr;
      // "^as" allocates a new array, freed below with g_strfreev, while "&s" only points into the
      // parameters and is not freed. The strings are copied into the vectors before that.
      g_variant_get(parameters, "(^as&s)", &uris, &startup);
      self->shown.emplace_back(uris, uris + g_strv_length(uris));
      self->startupIds.emplace_back(startup);
      g_strfreev(uris);
    }
    // The method has no results, so the reply is empty. It still has to be sent, or the caller
    // would wait until its call timed out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

// Decodes the percent escapes, so "Down%20loads" becomes "Down loads". A URI that is not a local
// file gives an empty string.
std::string pathOfURI(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string result = path ? path : "";
  g_free(path);
  return result;
}

// Turns the callback into a return value by running the main loop until it has been called. When
// the time runs out the result is empty, which equals no Shown value, so the caller's comparison
// fails.
std::optional<bundle::Shown> show(const std::string& path) {
  std::optional<bundle::Shown> outcome;
  bundle::showInFileManager(path, [&](bundle::Shown shown) { outcome = shown; });
  MainLoop::runUntil([&] { return outcome.has_value(); }, 30);
  return outcome;
}

}  // namespace

TEST(FileManager, AFileManagerOnTheBusShowsTheFileSelected) {
  ASSERT_TRUE(desktop().ok()) << "dbus-daemon did not start";
  FakeFileManager manager(desktop().address());
  // The bus grants the name through the main loop, so the object being built does not mean that
  // the name can be found yet.
  ASSERT_TRUE(MainLoop::runUntil([&] { return manager.acquired; }, 10));

  std::string saved = desktop().file("Down loads/Kavro-1.3-for-Linux.zip");
  platform::createDirectories(platform::directoryOf(saved));
  ASSERT_TRUE(platform::writeAtomically(saved, "zip"));
  EXPECT_EQ(show(saved), bundle::Shown::Selected);
  ASSERT_EQ(manager.shown.size(), 1u);
  ASSERT_EQ(manager.shown[0].size(), 1u);
  EXPECT_EQ(pathOfURI(manager.shown[0][0]), saved);
  EXPECT_EQ(manager.startupIds[0], "");
  // This holds only while no folder has been opened on the shared desktop, so the test has to run
  // before the next one, which leaves that file behind.
  EXPECT_FALSE(fs::exists(desktop().opened())) << "no folder opened as well";
}

TEST(FileManager, WithoutAFileManagerTheFolderOpens) {
  ASSERT_TRUE(desktop().ok()) << "dbus-daemon did not start";
  std::string folder = desktop().file("Down loads");
  platform::createDirectories(folder);
  ASSERT_TRUE(platform::writeAtomically(folder + "/Kavro-new-for-Linux.zip", "zip"));
  EXPECT_EQ(show(folder + "/Kavro-new-for-Linux.zip"), bundle::Shown::FolderOpened);
  // The outcome can be reported before the script has run, so the file it writes is waited for
  // separately.
  ASSERT_TRUE(MainLoop::runUntil([&] { return fs::exists(desktop().opened()); }, 20)) << "the folder did not open";
  std::string opened = platform::readFile(desktop().opened()).value_or("");
  // The script ends its line with a newline, which is cut off here; without one, the whole text is
  // kept.
  opened = opened.substr(0, opened.find('\n'));
  // GIO hands a local folder to a "%u" program as a path, or as a URI where it prefers one.
  EXPECT_EQ(opened.rfind("file:", 0) == 0 ? pathOfURI(opened) : opened, folder);
}

}  // namespace updater
