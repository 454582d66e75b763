#pragma once
// The application object: one instance per user session (a second launch presents the main
// window of the first). No GTK type appears here; everything runs on the main thread.
#include <functional>
#include <string>

namespace window {

// How the desktop knows the program: its application id names its desktop entry (id + ".desktop")
// and its icon; windowClass is every window's WM_CLASS, name and class alike (the entry's
// StartupWMClass), whatever name the program was started by; iconDir holds id + ".svg" for a
// program that is not installed where the icon theme looks.
struct Identity {
  std::string id;
  std::string windowClass;
  std::string iconDir;
};

class Application {
 public:
  explicit Application(Identity identity);
  ~Application();
  // The versions of the toolkit and the web engine the program runs on ("2.50.6", "3.24.38").
  static std::string engineVersion();
  static std::string toolkitVersion();
  // launched runs once, when the application has started; if it throws, the application quits
  // and run answers 1.
  int run(int argc, char** argv, std::function<void()> launched, std::function<void()> reopened,
          std::function<void()> terminating);

 private:
  Identity identity_;
};

}  // namespace window
