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
