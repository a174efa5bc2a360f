/*
 * Carries either a value or an error text as a return value. Implicit constructors let a function
 * return a plain value or fail(...) directly, and callers test ok() before reading either side.
 */
#pragma once
// A value or an error text. Failures are values; exceptions are kept for programming errors.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace vd {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Alternatives are chosen by index, so Result<std::string> can still tell a value from an error
  // text.
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.text)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Needs ok(): std::get throws std::bad_variant_access when an error is held.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T other) const { return ok() ? value() : std::move(other); }

  const std::string& error() const { return std::get<1>(v_); }
  // Moves the text out as an Error, which converts to a Result of another type when passed up to
  // the caller.
  Error take_error() && { return Error{std::get<1>(std::move(v_))}; }

private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Error e) : error_(std::move(e.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty on success, whereas Result<T>::error() throws when a value is held.
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vd
