// A program whose start throws, as the shell's could: the application must say why and quit.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "window/application.h"

int main(int argc, char** argv) {
  // A start that leaves the program running ends it here, so the test fails instead of waiting.
  alarm(60);
  window::Application application({"org.kavro.FailingStart", "FailingStart", ""});
  return application.run(
      argc, argv, [] { throw std::runtime_error("the data folder is gone"); }, nullptr,
      [] {
        std::puts("terminating");
        std::fflush(stdout);
      });
}
