// The saved window frame read back by table, hostile texts included, and every frame written
// read back as itself.
#include "window/saved_frame.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>

namespace window {

namespace {

// Each row goes through savedFrameOf. The accepted texts are exactly four whole decimal numbers
// with one space between them and nothing before or after.
TEST(SavedFrame, ReadsFourWholeNumbersAndNothingElse) {
  struct Case {
    const char* text;
    // std::nullopt means the whole text must be refused; no partly read frame is accepted.
    std::optional<SavedFrame> frame;
  };
  // The int limits are tried from both sides: 2147483647 and -2147483648 are read, one step
  // further is refused. A size may be 0 but not below.
  const Case cases[] = {
      {"10 20 1280 800", SavedFrame{10, 20, 1280, 800}},
      {"-1920 -40 1024 700", SavedFrame{-1920, -40, 1024, 700}},  // left of and above the first screen
      {"-0 0 0 0", SavedFrame{0, 0, 0, 0}},
      {"2147483647 -2147483648 2147483647 1", SavedFrame{2147483647, std::numeric_limits<int>::min(), 2147483647, 1}},
      {"2147483648 0 800 600", std::nullopt},   // past int
      {"-2147483649 0 800 600", std::nullopt},  // below int
      {"10 20 -1280 800", std::nullopt},        // a size is never negative
      {"10 20 1280 -800", std::nullopt},
      {"+10 20 1280 800", std::nullopt},
      {"--10 20 1280 800", std::nullopt},
      {"- 10 20 1280 800", std::nullopt},
      {"-", std::nullopt},
      {"10 20 1280", std::nullopt},
      {"10 20 1280 800 5", std::nullopt},
      {"10 20 1280 800 ", std::nullopt},
      {" 10 20 1280 800", std::nullopt},
      {"10  20 1280 800", std::nullopt},
      {"10\t20 1280 800", std::nullopt},
      {"10 20 1280 800\n", std::nullopt},
      {"10 20 1e3 800", std::nullopt},
      {"10 20 0x500 800", std::nullopt},
      {"10 20 1280.5 800", std::nullopt},
      {"10 20 1280abc 800", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(savedFrameOf(c.text), c.frame);
  }
}

TEST(SavedFrame, EveryFrameWrittenReadsBackAsItself) {
  // The fixed seed gives the same frames on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(28);
  // Both bounds are inclusive, so the extreme int values can be drawn too.
  std::uniform_int_distribution<int> anywhere(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  // Sizes start at 0 because the reader refuses negative ones, and such a frame could not come
  // back.
  std::uniform_int_distribution<int> size(0, std::numeric_limits<int>::max());
  for (int i = 0; i < 10000; ++i) {
    // Braced initialisers are evaluated left to right, which keeps the order of the four draws
    // fixed.
    SavedFrame frame{anywhere(random), anywhere(random), size(random), size(random)};
    // The reader returns an optional, so a refused text fails here just as a changed number does.
    EXPECT_EQ(savedFrameOf(savedFrameText(frame)), frame) << savedFrameText(frame);
  }
}

}  // namespace

}  // namespace window
