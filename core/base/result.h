#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tandor {

// An expected failure: one user-facing text (or one of the marker texts the interface compares).
struct Error {
  std::string text;
};

inline Error fail(std::string text) {
  return Error{std::move(text)};
}

// The outcome of an operation that can fail in an expected way: a value or an error text.
// Exceptions are kept for bugs; the command dispatcher turns any that escape into a text.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error)
      : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const std::string& error() const { return std::get<1>(state_).text; }
  [[nodiscard]] Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const std::string& error() const { return error_->text; }
  [[nodiscard]] Error take_error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

}  // namespace tandor

// Early returns that pass an error on to the caller.
// Usage: TRY_ASSIGN(auto config, load_config(paths));   TRY_VOID(save_config(paths, config));
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are a name to declare and a declaration,
// which parentheses would break.
#define TANDOR_CONCAT_INNER(a, b) a##b
#define TANDOR_CONCAT(a, b) TANDOR_CONCAT_INNER(a, b)
#define TANDOR_TRY_ASSIGN_IMPL(tmp, decl, expr)      \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()
#define TRY_ASSIGN(decl, expr) \
  TANDOR_TRY_ASSIGN_IMPL(TANDOR_CONCAT(try_result_, __LINE__), decl, expr)
#define TRY_VOID(expr)                                                           \
  do {                                                                           \
    auto try_void_result_ = (expr);                                              \
    if (!try_void_result_.ok()) return std::move(try_void_result_).take_error(); \
  } while (false)
// NOLINTEND(bugprone-macro-parentheses)
