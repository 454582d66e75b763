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
  // launched runs once, when the application has started; if it throws, the application quits
  // and run answers 1.
  int run(int argc, char** argv, std::function<void()> launched, std::function<void()> reopened,
          std::function<void()> terminating);

 private:
  std::string id_;
};

}  // namespace platform
