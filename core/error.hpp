// Errors as values.
//
// An `Error` is a chain of short texts, the outermost context first and the root cause last:
// "writing /x/01 - A.flac" -> "No space left on device". `message()` joins the chain with ": ",
// which is the form shown to the user and printed in diagnostics.
//
// `Result<T>` holds a T or an Error and is shaped like std::expected (has_value, value, error,
// operator*, operator->), so that it can be swapped for it once the toolchains allow. Functions
// return an Error directly where a Result is expected; `KORVANTA_TRY` propagates one.
#pragma once

#include <fmt/format.h>

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace korvanta {

class Error {
 public:
  explicit Error(std::string cause) { chain_.push_back(std::move(cause)); }

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // Adds an outer context: Error("denied").context("opening x") reads "opening x: denied".
  Error& context(std::string text) & {
    chain_.insert(chain_.begin(), std::move(text));
    return *this;
  }
  Error&& context(std::string text) && {
    chain_.insert(chain_.begin(), std::move(text));
    return std::move(*this);
  }

  // The whole chain joined with ": ".
  std::string message() const;
  // The innermost text alone.
  const std::string& cause() const { return chain_.back(); }
  // Outermost first.
  const std::vector<std::string>& chain() const { return chain_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

// The Error of a failed system call, the one way an error number becomes text: the system's
// message for `errnum` under the context `what` ("reading x: No such file or directory"), or the
// message alone when `what` is empty ("No such file or directory"). The texts do not depend on
// the locale's number formats.
Error system_error(std::string what, int errnum);

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(implicit)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)
  // The requires-clause keeps Result and Error themselves out, so the copy and move
  // constructors are never hidden.
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result<T>>)
      Result(U&& value)  // NOLINT(bugprone-forwarding-reference-overload)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checked(), std::get<0>(v_); }
  const T& value() const& { return checked(), std::get<0>(v_); }
  T&& value() && { return checked(), std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  const Error& error() const& { return std::get<1>(v_); }
  Error& error() & { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  // Adds an outer context to a held error; a value passes unchanged.
  Result&& context(std::string text) && {
    if (!has_value()) std::get<1>(v_).context(std::move(text));
    return std::move(*this);
  }

 private:
  void checked() const { assert(has_value() && "value() of a Result that holds an Error"); }
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT(implicit)

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }
  const Error& error() const& { return error_; }
  Error& error() & { return error_; }
  Error&& error() && { return std::move(error_); }

  Result&& context(std::string text) && {
    if (failed_) error_.context(std::move(text));
    return std::move(*this);
  }

 private:
  Error error_{""};
  bool failed_ = false;
};

// The success value of Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace korvanta

// Evaluates a Result expression; on an error returns it from the enclosing function, otherwise
// yields the value (GNU statement expression, supported by both g++ and clang++). Each use gets
// its own variable name, so uses nested inside lambdas within another use do not shadow.
#define KORVANTA_TRY(expr) KORVANTA_TRY_IMPL_(expr, , KORVANTA_CAT_(korvanta_try_, __COUNTER__))

// The same with a context text added to a propagated error.
#define KORVANTA_TRY_CTX(expr, ctx) \
  KORVANTA_TRY_IMPL_(expr, .context(ctx), KORVANTA_CAT_(korvanta_try_, __COUNTER__))

// `var` names a variable and `add_context` is a member call appended to an expression (or
// nothing): neither may stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KORVANTA_CAT2_(a, b) a##b
#define KORVANTA_CAT_(a, b) KORVANTA_CAT2_(a, b)
#define KORVANTA_TRY_IMPL_(expr, add_context, var)                   \
  __extension__({                                                    \
    auto&& var = (expr);                                             \
    if (!var.has_value()) return std::move(var).error() add_context; \
    std::move(var).value();                                          \
  })
// NOLINTEND(bugprone-macro-parentheses)
