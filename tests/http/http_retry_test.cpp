// The retry rule the update and the data sync share: only a cut is tried again, three times, after
// pauses of 1, 2 and 4 seconds.
#include "http/retry.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace http {

namespace {

constexpr HttpFailure kEveryFailure[] = {
    HttpFailure::TimedOut,       HttpFailure::BadURL,           HttpFailure::HostNotFound, HttpFailure::CannotConnect,
    HttpFailure::ConnectionLost, HttpFailure::TooManyRedirects, HttpFailure::TLS,          HttpFailure::BadResponse,
    HttpFailure::TooLarge,       HttpFailure::NoSpace,          HttpFailure::Proxy,        HttpFailure::Cancelled,
    HttpFailure::Other,
};

TEST(RetryPause, OnlyACutIsTriedAgainThreeTimesAfterGrowingPauses) {
  struct Row {
    int retry;
    std::optional<double> pause;  // for a cut
  };
  const Row rows[] = {
      {INT_MIN, std::nullopt}, {-1, std::nullopt},      {0, std::nullopt}, {1, 1}, {2, 2}, {3, 4},
      {4, std::nullopt},       {INT_MAX, std::nullopt},
  };
  for (HttpFailure failure : kEveryFailure) {
    // A lost or silent connection says nothing against the server's answer; every other failure
    // would only come again (or, cancelled, was wanted).
    bool cut = failure == HttpFailure::ConnectionLost || failure == HttpFailure::TimedOut;
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "failure " << static_cast<int>(failure) << ", retry " << row.retry);
      EXPECT_EQ(http::retryPause(row.retry, failure), cut ? row.pause : std::nullopt);
    }
  }
}

}  // namespace

}  // namespace http
