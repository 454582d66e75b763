// The GTK backend's glue on real GLib objects: a connection lives exactly as long as its owner,
// and an exception from our side stops at the edge of a GLib callback.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "log_capture.h"
#include "window/gtk/boundary.h"
#include "window/gtk/connection.h"

namespace window {

namespace {

// Has the shape of GSimpleAction's "activate" handler: the instance, the parameter, then the user
// data, here the counter to raise.
void counted(GSimpleAction*, GVariant*, int* count) { ++*count; }

// The caller owns the returned reference. The null parameter type means the action is activated
// with a null parameter.
GSimpleAction* newAction() { return g_simple_action_new("go", nullptr); }

}  // namespace

TEST(Connection, TheHandlerRunsWhileTheConnectionLivesAndNeverAfter) {
  int count = 0;
  GSimpleAction* action = newAction();
  // Held in an optional so that reset() can end the connection at a chosen moment while the action
  // lives on.
  std::optional<Connection> connection(std::in_place, action, "activate", G_CALLBACK(counted), &count);
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(count, 1);

  connection.reset();
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(count, 1);
  g_object_unref(action);
}

TEST(Connection, ItKeepsTheInstanceUntilItGoes) {
  int count = 0;
  GSimpleAction* action = newAction();
  gpointer watched = action;
  // GLib sets watched to null when the object goes, so the test can ask whether it is alive
  // without touching freed memory.
  g_object_add_weak_pointer(G_OBJECT(action), &watched);
  std::optional<Connection> connection(std::in_place, action, "activate", G_CALLBACK(counted), &count);
  // Gives up the test's own reference; from here the connection alone keeps the action.
  g_object_unref(action);
  EXPECT_NE(watched, nullptr) << "the connection's own reference keeps the instance";

  connection.reset();
  EXPECT_EQ(watched, nullptr);
}

TEST(Connection, AnInstanceThatDroppedItsHandlersIsLeftAloneAndAMovedConnectionDisconnectsOnce) {
  LogCapture log;
  int count = 0;
  GSimpleAction* action = newAction();
  {
    // At the end of this scope the handler is already gone. Disconnecting it by its old id would
    // make GLib log a warning, which the count of log lines below would show.
    Connection connection(action, "activate", G_CALLBACK(counted), &count);
    // What destroying a widget does: its dispose drops every handler.
    g_object_run_dispose(G_OBJECT(action));
  }
  {
    Connection first(action, "activate", G_CALLBACK(counted), &count);
    Connection second(std::move(first));
    Connection third;
    // The one handler has passed from first through second to third. At the end of the scope third
    // disconnects it, and the two moved-from connections must do nothing.
    third = std::move(second);
  }
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(log.count(), 0u) << "no disconnect of a handler that is gone";
  g_object_unref(action);
}

TEST(Boundary, AnExceptionFromAHandlerStopsAtTheCallbackAndIsReported) {
  LogCapture log;
  GSimpleAction* action = newAction();
  // The unary plus turns the lambda into a plain function pointer, which the cast in G_CALLBACK
  // needs. catchAll() sits inside it because a C++ exception must not unwind through GLib's C
  // frames.
  Connection connection(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
                          catchAll("activate", [] { throw std::runtime_error("the shell broke"); });
                        }),
                        nullptr);
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_TRUE(log.saw("an exception stopped at the activate callback: the shell broke"));

  // The return type is written out because a lambda that only throws would be deduced as void. An
  // int is no std::exception and has no message, so the next check looks for the callback's name
  // alone.
  EXPECT_EQ(catchAll("answer", 7, []() -> int { throw 42; }), 7) << "the callback answers its fallback";
  EXPECT_TRUE(log.saw("an exception stopped at the answer callback"));
  EXPECT_EQ(catchAll("answer", 7, [] { return 3; }), 3);
  g_object_unref(action);
}

}  // namespace window
