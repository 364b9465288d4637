#pragma once
// Errors as values: every backend call and store action answers a Result instead of throwing.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mirelo {

// The backend's error shape; network failures use the same shape with an empty code.
struct Error {
  std::string message;
  std::string code;
  std::string details;
  std::string hint;
};

template <typename T>
class Result {
 public:
  Result(T value) : m_v(std::move(value)) {}
  Result(Error error) : m_v(std::move(error)) {}

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(m_v); }
  const T& value() const { return std::get<0>(m_v); }
  const Error& error() const { return std::get<1>(m_v); }

 private:
  std::variant<T, Error> m_v;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_error(std::move(error)) {}
  bool ok() const { return !m_error; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *m_error; }

 private:
  std::optional<Error> m_error;
};

}  // namespace mirelo
