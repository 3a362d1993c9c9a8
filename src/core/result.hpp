#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/cli_error.hpp"

namespace mibu {

// A value or one CliError: the return type of every operation that can fail.
template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, CliError>);

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}         // NOLINT
  Result(CliError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, T> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, CliError>>>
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

  CliError& error() & {
    assert(!ok());
    return std::get<1>(state_);
  }
  const CliError& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  CliError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, CliError> state_;
};

// Success with no value, or one CliError.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CliError error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  CliError& error() & {
    assert(!ok());
    return *error_;
  }
  const CliError& error() const& {
    assert(!ok());
    return *error_;
  }
  CliError&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<CliError> error_;
};

using Status = Result<void>;

}  // namespace mibu
