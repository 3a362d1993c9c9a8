#include <gtest/gtest.h>

#ifndef _WIN32
#ifdef MIBU_POSIX_TESTS
#include <sys/stat.h>
#endif
#endif

#include <fstream>
#include <thread>

#include "core/file_io.hpp"
#include "support/cli_harness.hpp"

namespace mibu {
namespace {

using mibu::testing::TempDir;

// A text of several megabytes with multi-byte characters everywhere, so that any seam in the
// reading would show.
std::string large_text() {
  std::string text;
  for (int i = 0; text.size() < 3'000'000; ++i) {
    text += "{\"n\":" + std::to_string(i) + ",\"城市\":\"深圳市南山区\"}\n";
  }
  return text;
}

TEST(ReadTextFile, ReadsLargeFilesWholeAndRefusesInvalidUtf8Anywhere) {
  TempDir dir;
  const std::string text = large_text();
  Result<std::string, ReadError> read = read_text_file(dir.write("large.json", text));
  ASSERT_TRUE(read.ok()) << read.error().reason;
  EXPECT_EQ(*read, text);

  Result<std::string, ReadError> empty = read_text_file(dir.write("empty.json", ""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");

  for (std::size_t at : {std::size_t(0), text.size() / 2, text.size() - 1}) {
    std::string damaged = text;
    damaged[at] = '\xFF';
    Result<std::string, ReadError> bad = read_text_file(dir.write("bad.json", damaged));
    ASSERT_FALSE(bad.ok()) << at;
    // A failed read carries no text, only the fault.
    EXPECT_EQ(bad.error().reason, "stream did not contain valid UTF-8") << at;
  }
}

// Bytes as they are, across read chunks; the limit is inclusive, and a file over it is refused
// as too large rather than read on.
TEST(ReadFileBytes, ReadsAnyBytesUpToTheLimitAndRefusesMore) {
  TempDir dir;
  std::string bytes = large_text();
  bytes[10] = '\xFF';
  bytes[100'000] = '\0';
  const std::filesystem::path file = dir.write("bytes.bin", bytes);

  Result<std::string, ReadError> whole = read_file_bytes(file, bytes.size());
  ASSERT_TRUE(whole.ok()) << whole.error().reason;
  EXPECT_EQ(*whole, bytes);

  Result<std::string, ReadError> over = read_file_bytes(file, bytes.size() - 1);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().too_large);

  for (const std::filesystem::path& unreadable : {dir.path(), dir / "missing.bin"}) {
    Result<std::string, ReadError> failed = read_file_bytes(unreadable, 1 << 20);
    ASSERT_FALSE(failed.ok()) << unreadable;
    EXPECT_FALSE(failed.error().too_large);
    EXPECT_FALSE(failed.error().reason.empty());
  }
}

#ifndef _WIN32
// Linux only (MIBU_POSIX_TESTS): named pipes.
#ifdef MIBU_POSIX_TESTS
// A file without a size (a pipe) is read to its end all the same.
TEST(ReadTextFile, ReadsAPipeToItsEnd) {
  TempDir dir;
  const std::string text = large_text();
  std::filesystem::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out << text;
  });
  Result<std::string, ReadError> read = read_text_file(fifo);
  writer.join();
  ASSERT_TRUE(read.ok()) << read.error().reason;
  EXPECT_EQ(*read, text);
}
#endif  // MIBU_POSIX_TESTS
#endif

}  // namespace
}  // namespace mibu
