/*
 * Runs noteNames over a table of notes, each set against the cause and address of one navigation,
 * and checks whether the note names it. Kind and cause must agree first: a link note needs a
 * clicked link, a form note a submitted form. A link's address must then match in full, query and
 * fragment included, while a form's is compared without them. Each row is judged alone, so their
 * order does not matter.
 */
#include "window/top_navigation.h"

#include <gtest/gtest.h>

#include <string>

namespace window {

namespace {

TEST(TopNavigation, ANoteNamesOnlyTheNavigationOfItsCauseAndAddress) {
  using Kind = TopNavigationNote::Kind;
  struct Case {
    const char* name;
    TopNavigationNote note;
    NavigationCause cause;
    std::string url;
    // True when the note must be taken as naming this navigation.
    bool named;
  };
  // A form sent with GET replaces the query of its address, so find?old=1#top still names
  // find?q=kavro. The path must match as a whole: find does not name finder, although it is a
  // prefix of it.
  const Case cases[] = {
      {"the link followed",
       {Kind::Link, "https://elsewhere.example/a?b=1#c"},
       NavigationCause::LinkClicked,
       "https://elsewhere.example/a?b=1#c",
       true},
      {"a link to another query",
       {Kind::Link, "https://elsewhere.example/a?b=1"},
       NavigationCause::LinkClicked,
       "https://elsewhere.example/a?b=2",
       false},
      {"a link to another fragment",
       {Kind::Link, "https://elsewhere.example/a#c"},
       NavigationCause::LinkClicked,
       "https://elsewhere.example/a#d",
       false},
      {"the same address set by a script",
       {Kind::Link, "https://elsewhere.example/a"},
       NavigationCause::Other,
       "https://elsewhere.example/a",
       false},
      {"the same address submitted by a form",
       {Kind::Link, "https://elsewhere.example/a"},
       NavigationCause::FormSubmitted,
       "https://elsewhere.example/a",
       false},
      {"the form posted",
       {Kind::Form, "https://elsewhere.example/post"},
       NavigationCause::FormSubmitted,
       "https://elsewhere.example/post",
       true},
      {"a form that gets puts its fields in the query",
       {Kind::Form, "https://elsewhere.example/find?old=1#top"},
       NavigationCause::FormSubmitted,
       "https://elsewhere.example/find?q=kavro",
       true},
      {"a form to another path",
       {Kind::Form, "https://elsewhere.example/find"},
       NavigationCause::FormSubmitted,
       "https://elsewhere.example/finder",
       false},
      {"a form's address followed as a link",
       {Kind::Form, "https://elsewhere.example/post"},
       NavigationCause::LinkClicked,
       "https://elsewhere.example/post",
       false},
      {"a form's address loaded by a script",
       {Kind::Form, "https://elsewhere.example/post"},
       NavigationCause::Other,
       "https://elsewhere.example/post",
       false},
  };
  for (const auto& c : cases) {
    // Puts the row's name in the failure message, since all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window::noteNames(c.note, c.cause, c.url), c.named);
  }
}

}  // namespace

}  // namespace window
