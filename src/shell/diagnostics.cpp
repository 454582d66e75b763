#include "shell/diagnostics.h"

#include <glib.h>
#include <sys/utsname.h>

#include <memory>

#include "config/settings.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/log_file.h"
#include "platform/log_scrub.h"
#include "resources/resources.h"
#include "updater/bundle/relaunch.h"
#include "window/application.h"
#include "window/desktop.h"
#include "window/page_sandbox.h"
#include "window/rendering_mode.h"
#include "window/shell_window.h"

namespace shell {

namespace {

constexpr size_t kLogLines = 40;
// A renderer's name with its WebGL version is well under this.
constexpr size_t kRendererMaxBytes = 200;

// One value of an os-release file: KEY="value" or KEY=value.
std::string osReleaseValue(const std::string& text, const std::string& key) {
  size_t at = text.rfind("\n" + key + "=") != std::string::npos ? text.rfind("\n" + key + "=") + 1
                                                                : (text.starts_with(key + "=") ? 0 : std::string::npos);
  if (at == std::string::npos) return "";
  size_t start = at + key.size() + 1;
  std::string value = text.substr(start, text.find('\n', start) - start);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::string rendererLine(bool ok, const std::string& result) {
  std::string line = platform::scrubLogLine(ok ? result : "unknown (" + result + ")");
  return platform::cutOnCharacter(std::move(line), kRendererMaxBytes);
}

std::string diagnosticsText(const DiagnosticsFacts& facts) {
  std::string text = "Kavro " + facts.kavro + "\n";
  text += "WebKitGTK " + facts.engine + ", GTK " + facts.toolkit + "\n";
  text += "System: " + facts.system + "\n";
  text += "Rendering: " + facts.rendering + "\n";
  text += "Page sandbox: " + facts.sandbox + "\n";
  text += "Renderer: " + facts.renderer + "\n";
  text += "\nThe engine's GPU report (webkit://gpu):\n" + facts.gpuReport + "\n";
  text += "\nLast lines of the log:\n";
  for (const auto& line : facts.logLines) text += line + "\n";
  return text;
}

std::string systemDescription(const std::string& osRelease) {
  gchar* contents = nullptr;
  std::string text;
  if (g_file_get_contents(osRelease.c_str(), &contents, nullptr, nullptr)) text = contents;
  g_free(contents);
  std::string name = osReleaseValue(text, "PRETTY_NAME");
  if (name.empty()) name = "an unnamed Linux system";
  struct utsname kernel {};
  if (uname(&kernel) == 0) name += std::string(", ") + kernel.sysname + " " + kernel.release + " " + kernel.machine;
  return name;
}

void copyDiagnostics(window::ShellWindow& window, window::Desktop& desktop, const std::string& rendering) {
  auto facts = std::make_shared<DiagnosticsFacts>();
  facts->kavro = config::KavroAppVersion;
  facts->engine = window::Application::engineVersion();
  facts->toolkit = window::Application::toolkitVersion();
  facts->system = systemDescription();
  facts->rendering = rendering;
  facts->sandbox = window::pageSandbox().description;
  if (platform::LogFile* log = platform::logFile()) facts->logLines = log->lastLines(kLogLines);
  // The clipboard belongs to the application, so the text stays there after the window is gone.
  // The desktop and the main window last as long as the process, so the completions may keep them.
  // The renderer is read in the shell's own world: a page's script could otherwise answer for
  // WebGL and put a text of its choosing on the player's clipboard.
  window.evaluateInShellWorld(std::string(resources::rendererJs),
                              [facts, &window, &desktop](bool ok, const std::string& result) {
                                facts->renderer = rendererLine(ok, result);
                                window.readGpuReport([facts, &desktop](bool read, const std::string& report) {
                                  facts->gpuReport = read ? report : "unknown (" + report + ")";
                                  desktop.copyToClipboard(diagnosticsText(*facts));
                                  platform::logEvent("diagnostics copied");
                                });
                              });
}

void restartInCompatibleMode(platform::Defaults& defaults, const std::string& resourceDir, window::Desktop& desktop) {
  defaults.setString("KavroRendering", window::renderingWord(window::RenderingMode::Compatible));
  platform::logEvent("restart in compatible graphics mode");
  // The new program chooses its own variables from the store.
  window::forgetRenderingMode();
  std::string bundle = resourceDir.substr(0, resourceDir.rfind("/Contents/"));
  if (!updater::bundle::relaunch(bundle)) {
    platform::logCritical("Kavro could not start again from " + bundle);
    return;
  }
  desktop.quit();
}

}  // namespace shell
