#pragma once
// A file that a download writes into, in the folder its owner stages downloads in, hashing every
// byte as it is written, so the file needs no second read to be verified; closed and removed on
// destruction.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/seal.h"

namespace http {

class TempFile {
 public:
  // Creates an empty file in folder; nothing with the reason in *error on failure.
  static std::unique_ptr<TempFile> create(const std::string& folder, std::string* error);

  // The file at path, created when missing, for a body that goes on where an earlier one stopped:
  // with keepPrefix its bytes stay and are hashed first, so the digest covers the whole file;
  // otherwise it is emptied. Nothing with the reason in *error on failure.
  static std::unique_ptr<TempFile> continueAt(const std::string& path, bool keepPrefix, std::string* error);

  // Takes ownership of fd and of the file at path.
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Appends all of data and hashes it; false (errno set) if the disk refused any of it, after
  // which the file has no digest.
  bool write(std::string_view data);
  // Empties the file and its digest, for a body that starts over; false (errno set) on failure.
  bool restart();
  // Closes the descriptor, so readers see the whole file. False if the close reported an error.
  bool close();
  // SHA-256 of exactly the bytes written since the start or the last restart; none when a write
  // or the close failed. Once, after close().
  std::optional<std::string> digest();
  int64_t written() const { return hash_.bytes(); }
  // The file stays on disk when this goes (a partial body kept for the next attempt).
  void keepOnDisk() { path_.clear(); }
  const std::string& path() const { return path_; }

 private:
  void writeBehind();

  int fd_ = -1;
  std::string path_;
  util::KavroSHA256Stream hash_;
  int64_t handedToDisk_ = 0;  // bytes from the start whose writing to the disk has been started
  bool failed_ = false;       // a write, a restart or the close failed: the bytes on disk are unknown
};

}  // namespace http
