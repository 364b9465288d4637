#pragma once
// Errors as values for the host: a value or a message meant for the page or the log.
#include <string>
#include <utility>
#include <variant>

namespace mirelo::host {

struct Failure {
  std::string message;
};

template <typename T>
class Result {
 public:
  Result(T value) : m_v(std::move(value)) {}
  Result(Failure failure) : m_v(std::move(failure)) {}

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(m_v); }
  const T& value() const { return std::get<0>(m_v); }
  const std::string& error() const { return std::get<1>(m_v).message; }

 private:
  std::variant<T, Failure> m_v;
};

}  // namespace mirelo::host
