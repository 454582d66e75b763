#pragma once
// A file that a download writes into, in the folder its owner stages downloads in; closed and
// removed on destruction.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform::http {

class TempFile {
 public:
  // Creates an empty file in folder; nothing with the reason in *error on failure.
  static std::unique_ptr<TempFile> create(const std::string& folder, std::string* error);

  // Takes ownership of fd and of the file at path.
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Appends all of data; false (errno set) if the disk refused it.
  bool write(std::string_view data);
  // Closes the descriptor, so readers see the whole file. False if the close reported an error.
  bool close();
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform::http
