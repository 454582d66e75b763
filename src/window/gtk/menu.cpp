/*
 * Builds the menu bar's model and the application actions behind it. A menu entry names an action
 * with the prefix "app."; activating it reaches activated(), which finds the row of that name in
 * kItems and runs its function. Those functions take no arguments, so the application and the
 * shell's callbacks sit in one process-wide Menu, which installMenu() fills before it registers
 * anything. The list of open windows is a section of its own, refilled as windows come and go.
 */
#include "window/gtk/menu.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "window/gtk/boundary.h"
#include "window/gtk/full_screen_window.h"
#include "window/gtk/gobject_ptr.h"

namespace window {
namespace {

struct Menu {
  MenuActions actions;
  GtkApplication* application = nullptr;  // not ours: it outlives every use of its menu
  GRef<GMenu> windows;                    // the Window menu's list of open windows
};

Menu& menu() {
  static Menu m;
  return m;
}

// Null when the application has no window. Callers check for it or pass it to
// FullScreenWindow::of(), which accepts null.
GtkWindow* activeWindow() { return gtk_application_get_active_window(menu().application); }

// Searches depth first, the widget itself included, and returns the first web view it meets or
// null. The list of children is a fresh one to be freed here, but the widgets in it still belong
// to their container.
WebKitWebView* findWebView(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next) found = findWebView(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// Editing commands go to the web view of the active window.
void edit(const char* command) {
  GtkWindow* window = activeWindow();
  if (WebKitWebView* view = window ? findWebView(GTK_WIDGET(window)) : nullptr) {
    webkit_web_view_execute_editing_command(view, command);
  }
}

// The list is GTK's own, neither copied nor freed here. act must therefore not add or remove
// windows, which would change the list under the loop.
void forEachWindow(void (*act)(GtkWindow*)) {
  for (GList* item = gtk_application_get_windows(menu().application); item; item = item->next) {
    act(GTK_WINDOW(item->data));
  }
}

// Calling an empty std::function throws, so an item whose callback was not supplied does nothing
// instead.
void run(const std::function<void()>& action) {
  if (action) action();
}

struct Item {
  const char* name;
  void (*activate)();
};

// Each name is registered as an action and must match its menu entry without the prefix: "reload"
// here is "app.reload" in the menu and in kShortcuts. The lambdas capture nothing, which is what
// lets them convert to the plain function pointer in Item.
const Item kItems[] = {
    {"about", [] { run(menu().actions.about); }},
    {"hide", [] { forEachWindow(gtk_window_iconify); }},
    {"show-all", [] { forEachWindow(gtk_window_deiconify); }},
    {"quit", [] { g_application_quit(G_APPLICATION(menu().application)); }},
    {"undo", [] { edit(WEBKIT_EDITING_COMMAND_UNDO); }},
    {"redo", [] { edit(WEBKIT_EDITING_COMMAND_REDO); }},
    {"cut", [] { edit(WEBKIT_EDITING_COMMAND_CUT); }},
    {"copy", [] { edit(WEBKIT_EDITING_COMMAND_COPY); }},
    {"paste", [] { edit(WEBKIT_EDITING_COMMAND_PASTE); }},
    {"select-all", [] { edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
    {"reload", [] { run(menu().actions.reload); }},
    {"castle", [] { run(menu().actions.castle); }},
    {"fullscreen",
     [] {
       if (FullScreenWindow* full = FullScreenWindow::of(activeWindow())) full->toggle();
     }},
    {"minimize",
     [] {
       if (GtkWindow* w = activeWindow()) gtk_window_iconify(w);
     }},
    {"zoom",
     [] {
       GtkWindow* window = activeWindow();
       if (!window) return;
       if (gtk_window_is_maximized(window))
         gtk_window_unmaximize(window);
       else
         gtk_window_maximize(window);
     }},
    {"close",
     [] {
       if (GtkWindow* w = activeWindow()) gtk_window_close(w);
     }},
    {"copy-diagnostics", [] { run(menu().actions.copyDiagnostics); }},
    {"restart-compatible", [] { run(menu().actions.restartCompatible); }},
};

// One handler serves the whole table. The activated action's own name picks the row, and since the
// names differ from one another, at most one row runs.
void activated(GSimpleAction* action, GVariant*, gpointer) {
  const char* name = g_action_get_name(G_ACTION(action));
  for (const Item& item : kItems) {
    if (g_strcmp0(item.name, name) == 0) catchAll(item.name, item.activate);
  }
}

// The shortcuts the menu shows. None is bound as an accelerator, which would act before the page
// sees the key: the windows route keys to the page first (key_routing.h) and run the shell's
// commands only for keys the page left; the Edit keys are the web view's own.
struct Shortcut {
  const char* action;
  const char* accel;
};

const Shortcut kShortcuts[] = {
    {"app.hide", "<Primary>h"},     {"app.quit", "<Primary>q"},
    {"app.undo", "<Primary>z"},     {"app.redo", "<Primary><Shift>z"},
    {"app.cut", "<Primary>x"},      {"app.copy", "<Primary>c"},
    {"app.paste", "<Primary>v"},    {"app.select-all", "<Primary>a"},
    {"app.reload", "<Primary>r"},   {"app.fullscreen", "<Primary><Super>f"},
    {"app.minimize", "<Primary>m"}, {"app.close", "<Primary>w"},
};

// The shortcut is looked up by the full action name, prefix included. "app.cut" gets "<Primary>x",
// while "app.zoom" has no row in kShortcuts and is added without one.
void add(GMenu* section, const char* label, const char* action) {
  auto item = GRef<GMenuItem>::adopt(g_menu_item_new(label, action));
  for (const Shortcut& shortcut : kShortcuts) {
    if (g_strcmp0(shortcut.action, action) == 0) g_menu_item_set_attribute(item.get(), "accel", "s", shortcut.accel);
  }
  g_menu_append_item(section, item.get());
}

// A submenu made of sections; a separator stands between two sections.
GRef<GMenu> submenu(std::initializer_list<std::initializer_list<std::pair<const char*, const char*>>> sections) {
  auto sub = GRef<GMenu>::adopt(g_menu_new());
  for (const auto& entries : sections) {
    // This reference ends with each pass of the loop. The section lives on through the one that
    // g_menu_append_section() takes for the submenu.
    auto section = GRef<GMenu>::adopt(g_menu_new());
    for (const auto& [label, action] : entries) add(section.get(), label, action);
    g_menu_append_section(sub.get(), nullptr, G_MENU_MODEL(section.get()));
  }
  return sub;
}

void listWindows(GtkApplication* application) noexcept {
  GMenu* list = menu().windows.get();
  // Emptied and refilled in place, because the menu bar holds this very GMenu and follows its
  // changes. A new object would not show up there.
  g_menu_remove_all(list);
  int index = 0;
  for (GList* item = gtk_application_get_windows(application); item; item = item->next, ++index) {
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    auto entry = GRef<GMenuItem>::adopt(g_menu_item_new(title ? title : "Kavro", nullptr));
    // The new variant's reference is floating and the item takes it over, so there is nothing to
    // release. Its type must stay int32, which "raise-window" declares and raiseWindow() reads.
    g_menu_item_set_action_and_target_value(entry.get(), "app.raise-window", g_variant_new_int32(index));
    g_menu_append_item(list, entry.get());
  }
}

void windowsChanged(GtkApplication* application, GtkWindow*) noexcept { listWindows(application); }

void raiseWindow(GSimpleAction*, GVariant* target, gpointer) noexcept {
  // g_list_nth() gives null past the end of the list, so a target with no window at that place is
  // ignored.
  GList* item = g_list_nth(gtk_application_get_windows(menu().application), g_variant_get_int32(target));
  if (item) gtk_window_present(GTK_WINDOW(item->data));
}

}  // namespace

// Call it once per application. A second call would replace the actions and the bar, but connect
// the window-added and window-removed handlers again, so the list would be rebuilt twice for each
// change.
void installMenu(GtkApplication* application, MenuActions actions) {
  menu().actions = std::move(actions);
  menu().application = application;

  // The actions' handlers reach only the menu's own state, which lasts as long as the process.
  for (const Item& item : kItems) {
    // The null type means the action takes no target. The action map keeps a reference of its own,
    // so this one may end with the loop pass.
    auto action = GRef<GSimpleAction>::adopt(g_simple_action_new(item.name, nullptr));
    g_signal_connect(action.get(), "activate", G_CALLBACK(activated), nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
  }
  // Stands apart from kItems because it takes a parameter, the window's position in the list,
  // which the table's functions have no way to receive.
  auto raise = GRef<GSimpleAction>::adopt(g_simple_action_new("raise-window", G_VARIANT_TYPE_INT32));
  g_signal_connect(raise.get(), "activate", G_CALLBACK(raiseWindow), nullptr);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(raise.get()));

  auto bar = GRef<GMenu>::adopt(g_menu_new());
  auto kavro = submenu({{{"About Kavro", "app.about"}},
                        {{"Hide Kavro", "app.hide"}, {"Show All", "app.show-all"}},
                        {{"Quit Kavro", "app.quit"}}});
  auto editing =
      submenu({{{"Undo", "app.undo"}, {"Redo", "app.redo"}},
               {{"Cut", "app.cut"}, {"Copy", "app.copy"}, {"Paste", "app.paste"}, {"Select All", "app.select-all"}}});
  auto view = submenu(
      {{{"Reload", "app.reload"}, {"Back to the Castle", "app.castle"}}, {{"Toggle Full Screen", "app.fullscreen"}}});
  auto window = submenu({{{"Minimize", "app.minimize"}, {"Zoom", "app.zoom"}}, {{"Close", "app.close"}}});
  // Has to exist before the two signals below are connected, since listWindows() uses it without a
  // check.
  menu().windows = GRef<GMenu>::adopt(g_menu_new());
  g_menu_append_section(window.get(), nullptr, G_MENU_MODEL(menu().windows.get()));
  g_signal_connect(application, "window-added", G_CALLBACK(windowsChanged), nullptr);
  g_signal_connect(application, "window-removed", G_CALLBACK(windowsChanged), nullptr);

  g_menu_append_submenu(bar.get(), "Kavro", G_MENU_MODEL(kavro.get()));
  g_menu_append_submenu(bar.get(), "Edit", G_MENU_MODEL(editing.get()));
  g_menu_append_submenu(bar.get(), "View", G_MENU_MODEL(view.get()));
  g_menu_append_submenu(bar.get(), "Window", G_MENU_MODEL(window.get()));
  auto help = submenu({{{"Copy Diagnostics", "app.copy-diagnostics"}},
                       {{"Restart in Compatible Graphics Mode", "app.restart-compatible"}}});
  g_menu_append_submenu(bar.get(), "Help", G_MENU_MODEL(help.get()));
  // The application keeps the bar, the bar its submenus and they their sections, so the local
  // references can all end here.
  gtk_application_set_menubar(application, G_MENU_MODEL(bar.get()));
}

}  // namespace window
