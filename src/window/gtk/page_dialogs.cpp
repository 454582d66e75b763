/*
 * Shows a page's script dialogs and file choosers without a nested main loop. Each entry point
 * opens its dialog, returns at once and leaves a heap-allocated run object waiting. The run holds
 * a reference to WebKit's request and listens for the dialog's response and for the web view's
 * destruction. Whichever comes first calls answer(), which settles the request, closes the dialog
 * and deletes the run.
 */
#include "window/gtk/page_dialogs.h"

#include <memory>
#include <vector>

#include "window/gtk/boundary.h"
#include "window/gtk/connection.h"
#include "window/gtk/gobject_ptr.h"

namespace window {
namespace {

// gtk_widget_get_toplevel() returns the topmost ancestor even when that is no window. A view not
// yet placed in one yields itself, fails the tests and gets the fallback.
GtkWindow* windowOf(WebKitWebView* view, GtkWindow* fallback) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return top && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : fallback;
}

// One open page dialog: it answers on its response, or with no value when its web view goes.
struct ScriptDialogRun {
  GOwned<WebKitScriptDialog, webkit_script_dialog_unref> request;
  GtkWidget* window = nullptr;  // GTK's list of windows holds it until it is destroyed here
  GtkWidget* entry = nullptr;   // the prompt's field
  std::vector<Connection> connections;

  static void responded(GtkDialog*, gint response, ScriptDialogRun* self) noexcept { self->answer(response); }
  static void viewGone(GtkWidget*, ScriptDialogRun* self) noexcept { self->answer(GTK_RESPONSE_CANCEL); }

  void answer(gint response) noexcept {
    // Everything but OK counts as a refusal, including GTK_RESPONSE_DELETE_EVENT, which GTK sends
    // when the user closes the dialog's window.
    bool ok = response == GTK_RESPONSE_OK;
    WebKitScriptDialog* dialog = request.get();
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // A cancelled prompt is closed with no text set, unlike OK on an empty field, which sets
        // an empty string. The text belongs to the entry, so it is read before the window is
        // destroyed.
        if (ok) webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
        break;
      default:
        break;
    }
    // The request was kept past its signal, so the page's script goes on waiting until this call.
    webkit_script_dialog_close(dialog);
    // The handlers go first, so nothing that destroying the window sets off can come back into
    // this object.
    connections.clear();
    gtk_widget_destroy(window);
    delete this;
  }
};

}  // namespace

gboolean runScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, const std::string& title) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // As a script-dialog handler's result, FALSE leaves other types, such as the question before a
  // page unloads, to WebKit's own dialog.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_PROMPT) {
    return FALSE;
  }
  const char* message = webkit_script_dialog_get_message(dialog);
  // Text goes in through "%s" so that a percent sign, as in a page's "100% done", is not read as a
  // format directive.
  GtkWidget* window = gtk_message_dialog_new(windowOf(view, nullptr), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(window), "%s", message ? message : "");
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(window), "OK", GTK_RESPONSE_OK);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(window), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(window), GTK_RESPONSE_OK);

  auto* run = new ScriptDialogRun;
  // WebKit's dialog must outlive the signal that brought it, since the answer comes later from the
  // main loop.
  run->request.reset(webkit_script_dialog_ref(dialog));
  run->window = window;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    run->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(run->entry), initial ? initial : "");
    // Enter in the field then gives the dialog's default response, set to OK above.
    gtk_entry_set_activates_default(GTK_ENTRY(run->entry), TRUE);
    gtk_widget_set_size_request(run->entry, 280, 24);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(window))), run->entry);
  }
  run->connections.emplace_back(window, "response", G_CALLBACK(ScriptDialogRun::responded), run);
  run->connections.emplace_back(view, "destroy", G_CALLBACK(ScriptDialogRun::viewGone), run);
  gtk_widget_show_all(window);
  if (run->entry) gtk_widget_grab_focus(run->entry);
  gtk_window_present(GTK_WINDOW(window));
  return TRUE;
}

namespace {

// One open file chooser: it answers on its response, or with no value when its web view goes.
struct FileChooserRun {
  GRef<WebKitFileChooserRequest> request;
  // Not a widget, so no GTK list of windows keeps it alive: this reference does, until the run is
  // deleted.
  GRef<GtkFileChooserNative> chooser;
  std::vector<Connection> connections;

  static void responded(GtkNativeDialog*, gint response, FileChooserRun* self) noexcept { self->answer(response); }
  static void viewGone(GtkWidget*, FileChooserRun* self) noexcept { self->answer(GTK_RESPONSE_CANCEL); }

  void answer(gint response) noexcept {
    connections.clear();
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser.get()));
      std::vector<const gchar*> paths;
      for (GSList* item = files; item; item = item->next) paths.push_back(static_cast<const gchar*>(item->data));
      // WebKit expects a null-terminated array. The entries point into files, so the list may be
      // freed only after the call; with two files chosen, paths holds three pointers.
      paths.push_back(nullptr);
      webkit_file_chooser_request_select_files(request.get(), paths.data());
      g_slist_free_full(files, g_free);
    } else {
      webkit_file_chooser_request_cancel(request.get());
    }
    // Closes the dialog but releases no reference. The one held in chooser goes with the delete
    // below.
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    delete this;
  }
};

}  // namespace

gboolean runFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, GtkWindow* mainWindow) {
  auto* run = new FileChooserRun;
  // Retained so that the request can still be answered after the signal has returned.
  run->request = GRef<WebKitFileChooserRequest>::retain(request);
  // Opening files only: never a folder.
  run->chooser = GRef<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new("Open", windowOf(view, mainWindow), GTK_FILE_CHOOSER_ACTION_OPEN, "Open", "Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->chooser.get());
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(run->chooser.get()), TRUE);
  run->connections.emplace_back(run->chooser.get(), "response", G_CALLBACK(FileChooserRun::responded), run);
  run->connections.emplace_back(view, "destroy", G_CALLBACK(FileChooserRun::viewGone), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(run->chooser.get()));
  return TRUE;
}

}  // namespace window
