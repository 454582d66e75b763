// A local file opened and read for one answer, from the kernel's caches alone or waiting for the
// disk: real files in a temporary folder.
#include "handler/local_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "page_cache.h"
#include "temp_dir.h"

namespace handler {

using handler_test::dropFromPageCache;

namespace {

// Successive bytes differ and the pattern repeats only after 8192 bytes, so a read from a slightly
// wrong offset fails the comparison: byte 1 is 7919 >> 5 = 247, and byte 2 is 494, cut to 238.
std::string bytesOf(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  return bytes;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a test opens it.
void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Keeps "no piece" apart from an empty piece, so a refused cached read never compares equal to a
// read of zero bytes.
std::optional<std::string> text(const std::optional<window::Piece>& piece) {
  if (!piece) return std::nullopt;
  return std::string(piece->view());
}

}  // namespace

TEST(LocalFile, ReadsARangeWholeFromTheCachesOrWhatThereIsWhenWaiting) {
  TempDir dir;
  const std::string bytes = bytesOf(300000);
  write(dir.file("a.bin"), bytes);
  struct Case {
    uint64_t offset;
    size_t length;
    std::optional<std::string> cached;  // none: not all of it can come from the caches
    std::string waited;
  };
  // With 300000 bytes in the file, offset 299990 and length 20 leave only 10 to read: the cached
  // read gives none, the waiting read those 10. The offset 1 << 40 would become 0 if cut to 32
  // bits, and the first bytes would come back instead of nothing.
  const Case cases[] = {
      {.offset = 0, .length = 300000, .cached = bytes, .waited = bytes},
      {.offset = 1000, .length = 500, .cached = bytes.substr(1000, 500), .waited = bytes.substr(1000, 500)},
      {.offset = 299999, .length = 1, .cached = bytes.substr(299999), .waited = bytes.substr(299999)},
      {.offset = 299990, .length = 20, .cached = std::nullopt, .waited = bytes.substr(299990)},  // past the end: short
      {.offset = 300000, .length = 10, .cached = std::nullopt, .waited = ""},
      {.offset = 1ull << 40, .length = 10, .cached = std::nullopt, .waited = ""},
  };
  auto cached = LocalFile::openCached(dir.file("a.bin"));
  ASSERT_TRUE(cached) << "a file just written is in the kernel's caches";
  LocalFile waited = LocalFile::open(dir.file("a.bin"));
  EXPECT_EQ(cached->size(), 300000u);
  EXPECT_EQ(waited.size(), 300000u);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    EXPECT_EQ(text(cached->readCached(c.offset, c.length)), c.cached);
    EXPECT_EQ(waited.read(c.offset, c.length).view(), c.waited);
    // A file opened through the caches must also serve the waiting read, with the same result.
    EXPECT_EQ(cached->read(c.offset, c.length).view(), c.waited);
  }
}

TEST(LocalFile, AFileCutShortAfterOpeningReadsOnlyWhatIsLeft) {
  TempDir dir;
  const std::string bytes = bytesOf(200000);
  write(dir.file("a.bin"), bytes);
  auto cached = LocalFile::openCached(dir.file("a.bin"));
  ASSERT_TRUE(cached);
  LocalFile waited = LocalFile::open(dir.file("a.bin"));
  // The cut comes after both opens, so each file still reports 200000 bytes while only 100 can be
  // read.
  ASSERT_EQ(::truncate(dir.file("a.bin").c_str(), 100), 0);
  for (const LocalFile* file : {&*cached, &waited}) {
    EXPECT_EQ(file->size(), 200000u) << "the size it was opened with";
    EXPECT_FALSE(file->readCached(0, 200000));
    EXPECT_EQ(file->read(0, 200000).view(), bytes.substr(0, 100));
    // Offset 100 is exactly the new end, which gives an empty piece.
    EXPECT_TRUE(file->read(100, 1000).empty());
  }
}

TEST(LocalFile, WhatIsNoRegularFileIsLeftToTheWaitingOpenWhichNeverHangs) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    const char* name;
    bool hasSize;  // the waiting open gives the size the path has
  };
  const Case cases[] = {
      {.name = "missing", .hasSize = false}, {.name = "fifo", .hasSize = false}, {.name = "folder", .hasSize = true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(LocalFile::openCached(dir.file(c.name)));
    LocalFile file = LocalFile::open(dir.file(c.name));  // a FIFO without a writer would hang a blocking open
    struct stat info {};
    // A folder's size depends on the file system, so it is taken from stat; a missing path counts
    // as 0.
    uint64_t size = ::stat(dir.file(c.name).c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    EXPECT_EQ(file.size(), c.hasSize ? size : 0u);
    EXPECT_TRUE(file.read(0, 4096).empty());
  }
}

TEST(LocalFile, AFileOutOfThePageCacheIsReadOnlyByTheWaitingRead) {
  TempDir dir;
  const std::string bytes = bytesOf(100000);
  write(dir.file("a.bin"), bytes);
  // Some file systems, such as tmpfs, hold their data in the page cache itself, so the case can't
  // be set up there.
  if (!dropFromPageCache(dir.file("a.bin"))) GTEST_SKIP() << "this file system kept the file's pages";
  auto file = LocalFile::openCached(dir.file("a.bin"));
  ASSERT_TRUE(file) << "its name and attributes are still cached";
  // This has to run before the waiting read below, which brings the bytes back into the cache.
  EXPECT_FALSE(file->readCached(0, bytes.size())) << "the bytes would have had to come from the disk";
  EXPECT_EQ(file->read(0, bytes.size()).view(), bytes);
}

}  // namespace handler
