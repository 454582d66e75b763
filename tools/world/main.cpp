// kavro-world make SRC OUT [--extra-packs MB] [--key FILE]
// kavro-world serve WORLD [--port N] [release options] [fault options]; SIGHUP reloads WORLD
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "world.h"

namespace {

// ServeOption, Serve, Make and Pack compare option names by hand, so an option added there has to
// be added to this text too.
const char* const kUsage = R"(usage:
  kavro-world make SRC OUT [--extra-packs MB] [--key PRIVATE.pem]
  kavro-world serve WORLD [--port N] [options]      (SIGHUP: read WORLD again, after a new make)
  kavro-world pack BUNDLE OUT.zip --version V [--without-executable] [--climbing-entry NAME]

release options:
  --skew SECONDS          add SECONDS to the envelope's "now"
  --sign-with FILE        sign with this private key instead of the world's
  --v N                   replace the release number
  --shell-min V           replace shell "min"
  --shell-latest V        replace shell "latest"
  --shell-url PATH        replace shell "url"
  --shell-sha256 HEX      replace shell "sha256"
  --page-digest PATH=HEX  put HEX in "pages" for PATH
  --no-data               leave the data section out
  --codex FINGERPRINT     report this codex fingerprint from /api/vox

fault options (KEY: a path, a prefix ending in *, or "data" for every data file):
  --status KEY=CODE               answer CODE
  --html-status KEY=CODE          answer CODE with an HTML page
  --slow KEY=BYTES_PER_SECOND     send the body at about that rate
  --trickle KEY=SECONDS           send the body a byte at a time, SECONDS apart
  --stall-head KEY=SECONDS        wait before the head
  --stall-body KEY=SECONDS@BYTES  wait after BYTES body bytes
  --short KEY=BYTES               send BYTES fewer than Content-Length, then close
  --cut KEY=BYTES[:TIMES]         close each answer (the next TIMES) after BYTES body bytes
  --reset KEY                     reset the connection without answering
  --gzip KEY                      gzip the body
  --busy KEY=CODE:N               answer CODE (429 or 503) to the next N requests
  --statuses KEY=CODE,CODE,...    answer these in turn to the next requests (0: as usual)
  --redirect KEY=LOCATION         answer 302 (or the --status CODE) with this Location
  --chunked KEY                   send the body in chunks, without a Content-Length
  --hostile KEY=KIND:N            a hostile answer: huge-json (N bytes), deep-json (N levels),
                                  bad-utf8, gzip-bomb (N bytes decoded), header-flood (N lines)
)";

// Exit code 2 marks a wrong command line; the commands return 1 when the work itself fails.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Splits "KEY=VALUE" at the first "=": a path key holds none, a redirect's query may.
bool SplitAssignment(const std::string& text, std::string& key, std::string& value) {
  size_t eq = text.find('=');
  // An empty key is refused but an empty value is not. "/go=/x?a=1" gives key "/go" and value
  // "/x?a=1".
  if (eq == std::string::npos || eq == 0) return false;
  key = text.substr(0, eq);
  value = text.substr(eq + 1);
  // The word "data" stands for the table's own key for data files, so a fault set with it matches
  // what FaultTable looks up.
  if (key == "data") key = world::kAnyDataFile;
  return true;
}

// The whole text has to be a number: "12x" is refused because strtod stops at the x, and so is an
// empty text. Forms such as "1e3" and "2.7" are accepted, and callers that cast to an integer drop
// the fraction. out is overwritten even when the answer is false.
bool ParseNumber(const std::string& text, double& out) {
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0';
}

int Make(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  world::MakeOptions options;
  options.source = args[0];
  options.out = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    double number = 0;
    // A missing, malformed or negative number fails this test and falls through to the usage text.
    if (args[i] == "--extra-packs" && i + 1 < args.size() && ParseNumber(args[i + 1], number) && number >= 0) {
      options.extraPackMegabytes = static_cast<int64_t>(number);
      ++i;
    } else if (args[i] == "--key" && i + 1 < args.size()) {
      options.keyPath = args[++i];
    } else {
      return Usage();
    }
  }
  // makeWorld answers an error text on failure and nothing on success.
  if (auto error = world::makeWorld(options)) {
    std::cerr << "kavro-world: " << *error << "\n";
    return 1;
  }
  std::cout << "made " << options.out << "\n";
  return 0;
}

world::Hostile HostileNamed(const std::string& name) {
  if (name == "huge-json") return world::Hostile::HugeJson;
  if (name == "deep-json") return world::Hostile::DeepJson;
  if (name == "bad-utf8") return world::Hostile::BadUtf8;
  if (name == "gzip-bomb") return world::Hostile::GzipBomb;
  if (name == "header-flood") return world::Hostile::HeaderFlood;
  // None doubles as "unknown name"; ServeOption refuses the option when it gets it.
  return world::Hostile::None;
}

// Applies one serve option; false when it is not understood.
bool ServeOption(const std::string& name, const std::string& value, int& port, world::ReleaseOptions& release,
                 std::optional<std::string>& codex, std::map<std::string, world::Fault>& faults) {
  // Stays 0 until a ParseNumber call writes it, which --hostile relies on when no size is given.
  double number = 0;
  std::string key, rest;
  // The comma expression assigns and then yields true. Without it a valid 0 would count as false,
  // and the option would be refused.
  if (name == "--port") return ParseNumber(value, number) && (port = static_cast<int>(number), true);
  if (name == "--skew") return ParseNumber(value, number) && (release.skewSeconds = static_cast<int64_t>(number), true);
  if (name == "--v") return ParseNumber(value, number) && (release.v = static_cast<int64_t>(number), true);
  if (name == "--sign-with") return release.keyPath = value, true;
  if (name == "--shell-min") return release.shellMin = value, true;
  if (name == "--shell-latest") return release.shellLatest = value, true;
  if (name == "--shell-url") return release.shellUrl = value, true;
  if (name == "--shell-sha256") return release.shellSha256 = value, true;
  if (name == "--codex") return codex = value, true;
  if (name == "--page-digest") return SplitAssignment(value, key, rest) && (release.pageDigests[key] = rest, true);
  if (name == "--reset" || name == "--gzip" || name == "--chunked") {
    // These options take a bare KEY, so SplitAssignment does not run and "data" has to be
    // translated here.
    key = value == "data" ? world::kAnyDataFile : value;
    (name == "--reset" ? faults[key].reset : name == "--gzip" ? faults[key].gzip : faults[key].chunked) = true;
    return true;
  }
  if (!SplitAssignment(value, key, rest)) return false;
  // A reference into the map, so options for one key add up in a single Fault: --status /a=500 and
  // --slow /a=100 both apply to /a. If the value turns out to be malformed, the entry stays in the
  // map, but Serve then exits without using it.
  world::Fault& fault = faults[key];
  if (name == "--status") return ParseNumber(rest, number) && (fault.status = static_cast<int>(number), true);
  if (name == "--html-status") {
    return ParseNumber(rest, number) && (fault.status = static_cast<int>(number), fault.html = true, true);
  }
  if (name == "--slow") return ParseNumber(rest, number) && (fault.bytesPerSecond = static_cast<size_t>(number), true);
  // Parsed straight into the double field, so fractions of a second are kept.
  if (name == "--stall-head") return ParseNumber(rest, fault.stallBeforeHead);
  if (name == "--trickle") return ParseNumber(rest, fault.secondsPerByte);
  if (name == "--redirect") return fault.location = rest, true;
  if (name == "--short") return ParseNumber(rest, number) && (fault.shortBy = static_cast<size_t>(number), true);
  if (name == "--cut") {
    // KEY=N or KEY=N:TIMES, the next TIMES answers cut after N body bytes each.
    size_t colon = rest.find(':');
    // -1 stands for no limit, as FaultTable counts down only positive values. "100:3" cuts three
    // answers after 100 bytes each; "100" cuts every one.
    double times = -1;
    if (colon != std::string::npos && !ParseNumber(rest.substr(colon + 1), times)) return false;
    fault.times = static_cast<int>(times);
    // Without a colon, substr up to npos takes the whole text.
    return ParseNumber(rest.substr(0, colon), number) && (fault.cutAfter = static_cast<size_t>(number), true);
  }
  if (name == "--stall-body") {
    // "5@1000" waits 5 seconds after 1000 body bytes. Both parts are required.
    size_t at = rest.find('@');
    return at != std::string::npos && ParseNumber(rest.substr(0, at), fault.stallInBody) &&
           ParseNumber(rest.substr(at + 1), number) && (fault.stallAfterBytes = static_cast<size_t>(number), true);
  }
  if (name == "--hostile") {
    size_t colon = rest.find(':');
    std::string kind = rest.substr(0, colon);
    // The size may be left out, as for bad-utf8, and is then 0. A colon with no number after it is
    // refused.
    if (colon != std::string::npos && !ParseNumber(rest.substr(colon + 1), number)) return false;
    fault.hostileSize = static_cast<size_t>(number);
    fault.hostile = HostileNamed(kind);
    return fault.hostile != world::Hostile::None;
  }
  if (name == "--statuses") {
    // A repeated --statuses for the same key replaces the earlier list instead of extending it.
    fault.statuses.clear();
    // For "503,429" the pieces start at 0 and 4, and start = 8 ends the loop. The test is <= so
    // that an empty text or a trailing comma yields an empty piece, which ParseNumber refuses.
    for (size_t start = 0; start <= rest.size();) {
      size_t comma = std::min(rest.find(',', start), rest.size());
      if (!ParseNumber(rest.substr(start, comma - start), number)) return false;
      fault.statuses.push_back(static_cast<int>(number));
      start = comma + 1;
    }
    return true;
  }
  if (name == "--busy") {
    size_t colon = rest.find(':');
    double times = 0;
    // Unlike --cut, the count is required here. "503:2" answers two requests with 503, after which
    // the table drops the fault.
    return colon != std::string::npos && ParseNumber(rest.substr(0, colon), number) &&
           ParseNumber(rest.substr(colon + 1), times) &&
           (fault.status = static_cast<int>(number), fault.times = static_cast<int>(times), true);
  }
  return false;
}

int Pack(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  world::PackOptions options;
  options.bundle = args[0];
  options.out = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    // The one pack option without a value, so it is tested before those that need a following
    // argument.
    if (args[i] == "--without-executable") {
      options.withoutExecutable = true;
    } else if (i + 1 < args.size() && args[i] == "--version") {
      options.version = args[++i];
    } else if (i + 1 < args.size() && args[i] == "--climbing-entry") {
      options.climbingEntry = args[++i];
    } else {
      return Usage();
    }
  }
  // As with makeWorld, a returned text means failure.
  if (auto error = world::packUpdate(options)) {
    std::cerr << "kavro-world: " << *error << "\n";
    return 1;
  }
  std::cout << "packed " << options.out << "\n";
  return 0;
}

int Serve(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  // The options are gathered in these four variables first, so a bad one ends in the usage text
  // before any server exists.
  int port = 0;
  world::ReleaseOptions release;
  std::optional<std::string> codex;
  std::map<std::string, world::Fault> faults;
  for (size_t i = 1; i < args.size(); ++i) {
    // Takes no value, so it moves on by one argument; the other options use up two.
    bool flag = args[i] == "--no-data";
    if (flag) {
      release.dropData = true;
      continue;
    }
    if (i + 1 >= args.size() || !ServeOption(args[i], args[i + 1], port, release, codex, faults)) return Usage();
    ++i;
  }

  // Signals go to sigwait below, never to the server's threads.
  sigset_t signals;
  // Has to happen before the World is made, since threads inherit the signal mask of the one that
  // starts them. A server thread with these signals unblocked could receive one, and its default
  // action would end the process.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  world::World served(args[0]);
  served.setRelease(release);
  served.setReportedCodex(codex);
  // Faults are set before start(), so the first request already meets them.
  for (const auto& [key, fault] : faults) served.setFault(key, fault);
  if (served.start(port) < 0) {
    std::cerr << "kavro-world: " << served.error() << "\n";
    return 1;
  }
  // endl flushes, so a program reading this output through a pipe gets the address at once.
  std::cout << served.url() << std::endl;
  // SIGHUP: the world was made anew in its folder; serve the new one.
  int signal = 0;
  // SIGHUP reloads and waits again; SIGINT and SIGTERM leave the loop for an orderly stop. A
  // failed reload is only reported, and the loop goes on.
  while (sigwait(&signals, &signal) == 0 && signal == SIGHUP) {
    auto error = served.reload();
    std::cout << (error ? "kept the world: " + *error : std::string("reloaded ") + served.codexFingerprint())
              << std::endl;
  }
  served.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  // Valid because argc is at least 2 here; with a bare command the range is empty, and the command
  // prints the usage itself.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "make") return Make(args);
  if (command == "serve") return Serve(args);
  if (command == "pack") return Pack(args);
  return Usage();
}
