// Whether the page processes get the engine's sandbox, by table over what the system has, and
// the facts as this machine gives them.
#include "window/page_sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace window {

namespace {

TEST(PageSandbox, OnOnlyWhenEverythingItNeedsIsThereAndOffSaysWhy) {
  SandboxFacts all{std::nullopt, true, true, true, ""};
  struct Case {
    const char* name;
    SandboxFacts facts;
    SandboxChoice choice;
  };
  auto with = [&](auto change) {
    SandboxFacts facts = all;
    change(facts);
    return facts;
  };
  const Case cases[] = {
      {"everything there", all, {true, "on (bubblewrap)"}},
      {"the player turned it off",
       with([](SandboxFacts& f) { f.playerOff = "1"; }),
       {false, "off: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"}},
      {"the player's choice comes first, whatever else is missing",
       with([](SandboxFacts& f) {
         f.playerOff = "yes";
         f.bubblewrap = f.dbusProxy = f.namespaces = false;
       }),
       {false, "off: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"}},
      {"no bubblewrap",
       with([](SandboxFacts& f) { f.bubblewrap = f.namespaces = false; }),
       {false, "off: bubblewrap is not installed (/usr/bin/bwrap)"}},
      {"no D-Bus proxy",
       with([](SandboxFacts& f) { f.dbusProxy = f.namespaces = false; }),
       {false, "off: xdg-dbus-proxy is not installed (/usr/bin/xdg-dbus-proxy)"}},
      {"no namespaces for this user",
       with([](SandboxFacts& f) {
         f.namespaces = false;
         f.trialError = "bwrap: setting up uid map: Permission denied";
       }),
       {false,
        "off: this system does not let Kavro make namespaces (bubblewrap: bwrap: setting up uid map: Permission "
        "denied)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sandboxChoice(c.facts), c.choice);
  }
}

// The player's variable is read as the engine reads it ("0" means not set), and then nothing is
// tried.
TEST(PageSandbox, ThePlayersVariableIsReadAsTheEngineReadsIt) {
  struct Case {
    const char* value;
    bool off;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"1", true}, Case{"", true}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", c.value, TRUE);
    } else {
      g_unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    }
    SandboxFacts facts = window::sandboxFacts();
    EXPECT_EQ(facts.playerOff.has_value(), c.off);
    if (c.off) {
      EXPECT_FALSE(facts.namespaces) << "nothing tried";
    }
    EXPECT_EQ(facts.bubblewrap, access(window::kBubblewrap, X_OK) == 0);
  }
  g_unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
}

// The real bubblewrap on this machine: its trial makes the engine's namespaces, or says what
// bubblewrap answered.
TEST(PageSandbox, TheTrialRunsTheRealBubblewrap) {
  if (access(window::kBubblewrap, X_OK) != 0 || access(window::kDBusProxy, X_OK) != 0) {
    GTEST_SKIP() << "bubblewrap or xdg-dbus-proxy is not installed here";
  }
  SandboxFacts facts = window::sandboxFacts();
  if (!facts.namespaces) {
    EXPECT_FALSE(facts.trialError.empty());
    GTEST_SKIP() << "this machine gives no namespaces: " << facts.trialError;
  }
  EXPECT_EQ(sandboxChoice(facts), (SandboxChoice{true, "on (bubblewrap)"}));
}

}  // namespace

}  // namespace window
