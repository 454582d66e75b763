#pragma once
// A page's alert, confirm and prompt as the shell's own application-modal dialogs, and its file
// fields as the desktop's file chooser. Each answers the engine exactly once, also when the page
// or its window goes away while the dialog is open.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace window {

// Answers whether the dialog was taken; other kinds (leaving a page) are the engine's own.
gboolean runScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, const std::string& title);
// mainWindow is the chooser's parent when the view has no window.
gboolean runFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, GtkWindow* mainWindow);

}  // namespace window
