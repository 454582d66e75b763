#pragma once
// The application object: one instance per user session (a second launch presents the main
// window of the first). No GTK type appears here; everything runs on the main thread.
#include <functional>
#include <string>

namespace platform {

class Application {
 public:
  explicit Application(std::string id);
  ~Application();
  // The menu bar, built before any window; its own items call these back.
  static void buildMenu(std::function<void()> about, std::function<void()> reload, std::function<void()> castle);
  // launched runs once, when the application has started; if it throws, the application quits
  // and run answers 1.
  int run(int argc, char** argv, std::function<void()> launched, std::function<void()> reopened,
          std::function<void()> terminating);
  static void quit();

 private:
  std::string id_;
};

}  // namespace platform
