#include "shell/app.h"

#include <glib.h>

#include <utility>

#include "handler/handler.h"
#include "platform/folders.h"
#include "resources/resources.h"
#include "shell/policy.h"
#include "config/settings.h"
#include "warden/warden.h"

KavroApp::KavroApp(std::string resourceDir, platform::Defaults& defaults)
    : resourceDir_(std::move(resourceDir)), defaults_(defaults) {}

KavroApp::~KavroApp() = default;

void KavroApp::applicationDidFinishLaunching() {
  server_ = serverURL(defaults_);
  serverHost_ = serverHostOf(server_);
  notes_.clear();
  std::weak_ptr<KavroApp> weak = weak_from_this();
  auto on = [weak](void (KavroApp::*action)()) {
    return [weak, action] {
      if (auto self = weak.lock()) ((*self).*action)();
    };
  };
  platform::Application::buildMenu(on(&KavroApp::about), on(&KavroApp::reloadPage), on(&KavroApp::castleMenu));
  std::string why;
  auto net = platform::HttpSession::create(&why);
  shared_ = net ? platform::HttpSession::create(&why) : nullptr;
  if (shared_) {
    warden_ = std::make_unique<KavroWarden>(server_, dataDir(), key(), weak, std::move(net), defaults_);
    handler_ = KavroHandler::create(server_, *warden_, weak, resourceDir_, &why);
  }
  if (!handler_) {
    g_critical("Kavro cannot start its network layer: %s", why.c_str());
    platform::Application::quit();
    return;
  }

  platform::WebSetup web;
  web.scheme = KavroScheme;
  web.applicationName = KavroUserAgentTag();
  web.dataDir = platform::kavroFolder(platform::UserFolder::Data, "website");
  web.cacheDir = platform::kavroFolder(platform::UserFolder::Cache, "website");
  web.channel = "kavro";
  web.shellWorld = "kavro";
  web.topFrameScript = std::string(resources::bridgeJs);
  web.relayScript = std::string(resources::relayJs);
  web.everyFrameScript = std::string(resources::guardJs);

  platform::WindowSetup frame;
  frame.title = "Kavro";
  frame.width = 1280;
  frame.height = 800;
  frame.minWidth = 800;
  frame.minHeight = 560;
  frame.background = "#06080A";
  frame.version = KavroAppVersion;
  frame.savedFrame = defaults_.string("KavroMain");
  frame.saveFrame = [weak](const std::string& value) {
    if (auto self = weak.lock()) self->defaults_.setString("KavroMain", value);
  };
  window_ = std::make_unique<platform::ShellWindow>(*this, web, frame);

  showLauncher("Checking for the new Kavro\u2026");
  warden_->check([weak](ReleaseStatus status) {
    if (auto self = weak.lock()) self->startupChecked(status);
  });
  if (defaults_.boolean("KavroFullScreen")) {
    later([](KavroApp& self) { self.toggleFullScreen(); }, 0.8);
  }
}

void KavroApp::startupChecked(ReleaseStatus status) {
  if (status == ReleaseStatus::Bad) return;
  if (fetching || !inLauncher) return;
  launcherSay(status == ReleaseStatus::Unreachable ? "The world isn't answering right now. Press Play to wait for it."
                                      : "Kavro is up to date.",
              -1, true);
}

void KavroApp::applicationShouldHandleReopen() {
  if (window_) window_->present();
}

void KavroApp::applicationWillTerminate() { lock(false); }

void KavroApp::schemeTaskStarted(std::shared_ptr<platform::SchemeTask> task) {
  if (handler_) handler_->startURLSchemeTask(std::move(task));
}

void KavroApp::schemeTaskStopped(const std::shared_ptr<platform::SchemeTask>& task) {
  if (handler_) handler_->stopURLSchemeTask(task);
}

void KavroApp::event(const std::string& line) { g_log("Kavro", G_LOG_LEVEL_DEBUG, "%s", line.c_str()); }

void KavroApp::about() {
  if (window_) {
    window_->showAbout(
        "Vantor's seal proves the pages, the download and the game data came from Kavro's server unchanged. It "
        "can't stop someone changing the copy on their own Mac: the server deciding every hit, item, coin and "
        "block keeps the game fair.");
  }
}

void KavroApp::castleMenu() { castle(); }

void KavroApp::openOutside(const std::string& url) {
  if (window_) window_->openOutside(url);
}

void KavroApp::later(std::function<void(KavroApp&)> work, double seconds) {
  std::weak_ptr<KavroApp> weak = weak_from_this();
  auto run = [weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  };
  if (seconds > 0) {
    platform::MainLoop::after(seconds, std::move(run));
  } else {
    platform::MainLoop::post(std::move(run));
  }
}
