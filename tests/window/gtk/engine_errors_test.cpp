// The port's failures against the engine's own error domains and codes.
#include "window/gtk/engine_errors.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <utility>

namespace window {

namespace {

// The loops below cover just what is listed here, so a new SchemeFailure needs an entry here as
// well as a row in the table of the next test.
const SchemeFailure kEveryFailure[] = {
    SchemeFailure::BadURL,        SchemeFailure::TimedOut,       SchemeFailure::HostNotFound,
    SchemeFailure::CannotConnect, SchemeFailure::ConnectionLost, SchemeFailure::TooManyRedirects,
    SchemeFailure::TLS,           SchemeFailure::BadResponse,    SchemeFailure::TooLarge,
    SchemeFailure::Other,
};

// Gives the domain's name and the code as text, so a mismatch can be read in the test output. The
// domain must be a registered quark: g_quark_to_string() gives null for 0, and a std::string
// cannot be built from null.
std::string describe(EngineError error) {
  return std::string(g_quark_to_string(error.domain)) + " " + std::to_string(error.code);
}

}  // namespace

TEST(EngineErrors, EveryFailureIsTheEnginesOwnErrorOfThatKind) {
  // The domains are macros that call quark functions, so their values exist only at run time and
  // the table is built inside the test.
  const std::pair<SchemeFailure, EngineError> cases[] = {
      {SchemeFailure::BadURL, {G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT}},
      {SchemeFailure::TimedOut, {G_IO_ERROR, G_IO_ERROR_TIMED_OUT}},
      {SchemeFailure::HostNotFound, {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND}},
      {SchemeFailure::CannotConnect, {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE}},
      {SchemeFailure::ConnectionLost, {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED}},
      {SchemeFailure::TooManyRedirects, {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS}},
      {SchemeFailure::TLS, {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE}},
      {SchemeFailure::BadResponse, {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING}},
      {SchemeFailure::TooLarge, {G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE}},
      {SchemeFailure::Other, {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED}},
  };
  for (const auto& [failure, expected] : cases) {
    EngineError error = engineErrorFor(failure);
    // Compares the described text rather than the structs, so both domain and code must match and
    // a failure names them.
    EXPECT_EQ(describe(error), describe(expected));
  }
}

// Two failures the engine could not tell apart would lose what went wrong; one it takes for a
// cancelled or replaced load would leave the page blank with no error page and no offline page.
TEST(EngineErrors, NoTwoFailuresAreTheSameAndNoneIsAStop) {
  // An error is known by domain and code together. Code numbers repeat across domains, so a set of
  // codes alone would report clashes that are none.
  std::set<std::pair<GQuark, int>> seen;
  for (SchemeFailure failure : kEveryFailure) {
    EngineError error = engineErrorFor(failure);
    // insert() answers false in second when the pair is already there, which means an earlier
    // failure maps to the same engine error.
    EXPECT_TRUE(seen.insert({error.domain, error.code}).second) << describe(error);
    EXPECT_FALSE(error.domain == WEBKIT_NETWORK_ERROR && error.code == WEBKIT_NETWORK_ERROR_CANCELLED);
    // Refused here although loadFailureKindOf() reads this pair as Failed, as the table below
    // shows: a failure must not look like a cancel in GIO's own domain either.
    EXPECT_FALSE(error.domain == G_IO_ERROR && error.code == G_IO_ERROR_CANCELLED);
    // The policy and plugin domains are refused whole, whatever the code, since they hold the
    // stops that the next test reads as StoppedByPolicy and MediaLoadFollows.
    EXPECT_NE(error.domain, WEBKIT_POLICY_ERROR) << describe(error);
    EXPECT_NE(error.domain, WEBKIT_PLUGIN_ERROR) << describe(error);
  }
}

TEST(EngineErrors, OnlyTheEnginesStopsAreNotFailures) {
  // Three pairs are stops and every other row is Failed. The mixed rows put the code of one domain
  // under another, which works because code is a plain int; a lookup by code alone would take them
  // for stops.
  const struct {
    GQuark domain;
    int code;
    LoadFailureKind kind;
  } cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, LoadFailureKind::Cancelled},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       LoadFailureKind::StoppedByPolicy},
      {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, LoadFailureKind::MediaLoadFollows},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, LoadFailureKind::Failed},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, LoadFailureKind::Failed},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, LoadFailureKind::Failed},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, LoadFailureKind::Failed},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, LoadFailureKind::Failed},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, LoadFailureKind::Failed},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, LoadFailureKind::Failed},
      {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_FAILED, LoadFailureKind::Failed},
      // A code of one domain means nothing in another.
      {WEBKIT_POLICY_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, LoadFailureKind::Failed},
      {WEBKIT_NETWORK_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, LoadFailureKind::Failed},
      {WEBKIT_NETWORK_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, LoadFailureKind::Failed},
      {G_IO_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, LoadFailureKind::Failed},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, LoadFailureKind::Failed},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadFailureKind::Failed},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailureKind::Failed},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the described domain and code tell which one failed.
    EXPECT_EQ(window::loadFailureKindOf(c.domain, c.code), c.kind) << describe({c.domain, c.code});
  }
}

// What a failed app-scheme request hands the engine comes back as a failed load.
TEST(EngineErrors, EverySchemeFailureIsAFailedLoad) {
  for (SchemeFailure failure : kEveryFailure) {
    // Goes the whole way round: engineErrorFor() makes the error and loadFailureKindOf() reads it
    // back. A mapping that landed on a stop would hide the failure from the load handling.
    EngineError error = engineErrorFor(failure);
    EXPECT_EQ(window::loadFailureKindOf(error.domain, error.code), window::LoadFailureKind::Failed) << describe(error);
  }
}

}  // namespace window
