#pragma once
// The hello probe's verdict: the world answers when "/api/hello" says it is "Quilm".
#include <string_view>

namespace shell {

// status 0: no HTTP answer arrived.
bool helloAnswered(long status, std::string_view body, bool failed);

}  // namespace shell
