#pragma once
// A session's network thread: runs curl's multi interface, takes commands from the session
// (start, cancel, resume) and hands every finished transfer back to its own finish().
#include <memory>
#include <thread>
#include <unordered_map>

#include "http/curl_handles.h"
#include "http/session_core.h"
#include "http/transfer.h"

namespace http {

class Network {
 public:
  // A multi handle set up for sessions (at most 6 connections per host); null on failure.
  static MultiHandle makeMulti();

  Network(MultiHandle multi, std::shared_ptr<SessionCore> core);
  ~Network();  // closes the core's command line, drops every transfer and joins the thread
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

 private:
  void run();
  void apply(Command& command);
  void start(std::unique_ptr<Transfer> transfer);
  void drop(FetchId id);
  void resume(FetchId id);
  void collectFinished();
  void wakeRested();
  void wait();
  void dropAll();

  MultiHandle multi_;
  std::shared_ptr<SessionCore> core_;
  std::unordered_map<FetchId, std::unique_ptr<Transfer>> active_;  // network thread only
  std::thread thread_;
};

}  // namespace http
