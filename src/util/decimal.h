#pragma once
// Numbers as text with a "." for the decimal point whatever the process's locale: every number
// written into a script, a page or a file goes through here, never through printf's "%f" or an
// ostream, which follow the locale (a German desktop would write "-1,000000").
#include <string>

namespace util {

// Fixed notation with `digits` digits after the point, rounded as printf's "%.*f" rounds.
std::string KavroDecimal(double value, int digits);
// The shortest text that reads back as the same number ("8", "0.5", "120").
std::string KavroDecimal(double value);

}  // namespace util
