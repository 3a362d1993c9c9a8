// The login key pair: a key file is read only when it is a regular file.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "sandbox/login_keys.hpp"
#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

namespace fs = std::filesystem;

TEST(SandboxLoginKeys, AKeyFileIsReadFromARegularFileOnly) {
  mibu::testing::TempDir dir;
  const fs::path fifo = dir / "login-key.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FifoReleaser releaser(fifo.string());
  for (const fs::path& path : {fifo, fs::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    Result<LoginKeyPair> loaded = LoginKeyPair::load(path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().code(), "sandbox_key_error");
    EXPECT_EQ(loaded.error().message(),
              "读取登录私钥文件 " + path.string() + " 失败：不是普通文件，拒绝读取");
  }
  // A link to a regular key file is a regular file.
  const fs::path link = dir / "link.pem";
  fs::create_symlink(shared_private_key_file(), link);
  EXPECT_TRUE(LoginKeyPair::load(link).ok());
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
