#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/cli_error.hpp"

namespace mibu {

// A value or one error: the return type of every operation that can fail. The error is a CliError
// everywhere in the client; the sandbox answers with its own error type.
template <class T, class E = CliError>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, E>);

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, T> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, E>>>
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(state_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

// Success with no value, or one error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  E& error() & {
    assert(!ok());
    return *error_;
  }
  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace mibu

// Early return of an error, the one way to pass a failure up:
//   MIBU_TRY(auto body, read_body(path));   // declares `body` from the value, or returns the error
//   MIBU_TRY_STATUS(check_limits(order));   // returns the error of a failed Result<void>
// The enclosing function returns a Result with the same error type (any value type).
#define MIBU_TRY_CONCAT_INNER(a, b) a##b
#define MIBU_TRY_CONCAT(a, b) MIBU_TRY_CONCAT_INNER(a, b)
#define MIBU_TRY_IMPL(tmp, var, expr) \
  auto tmp = (expr);                  \
  if (!tmp.ok()) {                    \
    return std::move(tmp).error();    \
  }                                   \
  var = std::move(tmp).value()
#define MIBU_TRY(var, expr) MIBU_TRY_IMPL(MIBU_TRY_CONCAT(mibu_try_, __LINE__), var, expr)
#define MIBU_TRY_STATUS(expr)                                   \
  do {                                                          \
    if (auto mibu_try_status = (expr); !mibu_try_status.ok()) { \
      return std::move(mibu_try_status).error();                \
    }                                                           \
  } while (false)
