/*
 * Runs a table of replies through helloAnswered, each given as a status, a body and a
 * transfer-failed flag. In these rows a reply counts only if the transfer succeeded, the status is
 * exactly 200 and the body is a JSON object whose game member is the string Quilm, case included;
 * extra members do no harm.
 */
#include "shell/hello.h"

#include <gtest/gtest.h>

namespace shell {

TEST(ShellHello, OnlyAnOkObjectNamingTheGameIsAnAnswer) {
  struct Case {
    long status;
    const char* body;
    bool failed;
    bool answered;
  };
  const Case cases[] = {
      {200, R"({"game":"Quilm"})", false, true},
      {200, R"({"game":"Quilm","players":3})", false, true},
      {200, R"({"game":"Quilm"})", true, false},  // the transfer failed, e.g. after 4 s
      {200, R"({})", false, false},
      {200, R"({"game":7})", false, false},
      {200, R"({"game":"quilm"})", false, false},
      {200, R"({"game":"Other"})", false, false},
      {200, R"(["game","Quilm"])", false, false},
      {200, R"("Quilm")", false, false},
      {200, "", false, false},
      {200, "not json", false, false},
      {204, R"({"game":"Quilm"})", false, false},
      {503, R"({"game":"Quilm"})", false, false},
      {0, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(helloAnswered(c.status, c.body, c.failed), c.answered);
  }
}

}  // namespace shell
