#pragma once
// What a player sends when something is wrong: Help > Copy Diagnostics puts the versions, the
// system, the rendering mode, whether the page processes are sandboxed, the web engine's renderer
// and its own GPU report, and the last lines of the log on the clipboard.
#include <string>
#include <vector>

namespace platform {
class Defaults;
}  // namespace platform
namespace window {
class Desktop;
class ShellWindow;
}  // namespace window

namespace shell {

struct DiagnosticsFacts {
  std::string kavro, engine, toolkit;  // versions
  std::string system;                  // the distribution and the kernel
  std::string rendering;               // the rendering mode's word
  std::string sandbox;                 // whether the page processes are sandboxed, or why not
  std::string renderer;                // the page's WebGL renderer
  std::string gpuReport;               // the engine's own (webkit://gpu), as text
  std::vector<std::string> logLines;   // the last lines of the log, oldest first
};

// The renderer's line from the renderer script's answer (ok) or its error: one line of text,
// scrubbed as a log line is, of at most 200 bytes.
std::string rendererLine(bool ok, const std::string& result);

// The text put on the clipboard.
std::string diagnosticsText(const DiagnosticsFacts& facts);

// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64", from os-release and uname.
std::string systemDescription(const std::string& osRelease = "/etc/os-release");

// Asks the main web view for its renderer, then copies the facts; rendering is the mode's
// description.
void copyDiagnostics(window::ShellWindow& window, window::Desktop& desktop, const std::string& rendering);

// Keeps the choice in the defaults store and starts Kavro again from its bundle (the program's
// Contents/Resources folder is resourceDir); quits this one when the new one is on its way.
void restartInCompatibleMode(platform::Defaults& defaults, const std::string& resourceDir, window::Desktop& desktop);

}  // namespace shell
