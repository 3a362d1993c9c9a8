#pragma once

namespace mibu {

// auth login
struct LoginArgs {
  bool password_stdin = false;
};

// crypto encrypt-password
struct EncryptPasswordArgs {
  bool password_stdin = false;
};

}  // namespace mibu
