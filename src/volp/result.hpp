// Results, not exceptions: every fallible core operation returns a Result<T>
// holding either its value or an Error. The Python binding turns an Error into
// the exception its kind names, in one place (python/errors.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace volp {

enum class ErrorKind : uint8_t {
  Os,       // a file operation failed; `code` is the errno value
  Utf8,     // a file was not valid UTF-8
  Json,     // unreadable JSON; `line` and `column` are 1-based, 0 when unknown
  Hex,      // malformed hex transport text
  Binary,   // compiled bytes that cannot be decoded
  Value,    // a value the operation cannot represent
  Volpl,    // a VOLPL hard error; `code` is the VolplErrorKind
  Interrupted,  // a signal handler asked to stop (file_io.hpp); the caller's
                // own error for it is already pending
};

struct Error {
  ErrorKind kind = ErrorKind::Value;
  std::string message;
  uint64_t line = 0;
  uint64_t column = 0;
  int code = 0;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}               // NOLINT: implicit on purpose
  Result(Error error) : data_(std::move(error)) {}           // NOLINT: implicit on purpose

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  Error& error() & { return std::get<1>(data_); }
  const Error& error() const& { return std::get<1>(data_); }
  Error&& error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, Error> data_;
};

// Result<void>: success or an Error.
struct Ok {};
using Status = Result<Ok>;

// Passes a failure up: VOLP_TRY(auto x, read_thing()); then x is the value.
#define VOLP_CONCAT_INNER(a, b) a##b
#define VOLP_CONCAT(a, b) VOLP_CONCAT_INNER(a, b)
#define VOLP_TRY_IMPL(tmp, decl, expr)        \
  auto tmp = (expr);                          \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define VOLP_TRY(decl, expr) VOLP_TRY_IMPL(VOLP_CONCAT(volp_try_, __LINE__), decl, expr)
#define VOLP_TRY_STATUS(expr)                                   \
  do {                                                          \
    auto volp_status_ = (expr);                                 \
    if (!volp_status_.ok()) return std::move(volp_status_).error(); \
  } while (0)

}  // namespace volp
