#pragma once
// Errors as values: every backend call and store action answers a Result instead of throwing.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mirelo {

// The backend's error shape; network failures and the host's own errors use the same shape with
// only a message (the initializers let Error{"..."} build without -Wextra's missing-field warning).
struct Error {
  std::string message;
  std::string code{};
  std::string details{};
  std::string hint{};
};

template <typename T>
class [[nodiscard]] Result {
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
class [[nodiscard]] Result<void> {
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

// Straight-line code over Results: `decl` takes the value of `expr`, or the enclosing function
// returns the error.
//   Result<Chapter> load(const Json& row) {
//     MIRELO_TRY(std::string id, textOf(row, "id"));
//     ...
//   }
// In a coroutine answering Future<Result<T>>, MIRELO_CO_TRY awaits:
//     MIRELO_CO_TRY(Json rows, client.from("chapters").select().exec());
// The _OK forms take a Result<void>.
#define MIRELO_TRY_CAT_(a, b) a##b
#define MIRELO_TRY_NAME_(line) MIRELO_TRY_CAT_(mirelo_try_, line)
#define MIRELO_TRY(decl, expr)                                                \
  auto MIRELO_TRY_NAME_(__LINE__) = (expr);                                   \
  if (!MIRELO_TRY_NAME_(__LINE__)) return MIRELO_TRY_NAME_(__LINE__).error(); \
  decl = std::move(MIRELO_TRY_NAME_(__LINE__).value())
#define MIRELO_TRY_OK(expr)                             \
  do {                                                  \
    auto mirelo_try_ok_ = (expr);                       \
    if (!mirelo_try_ok_) return mirelo_try_ok_.error(); \
  } while (false)
#define MIRELO_CO_TRY(decl, expr)                                                \
  auto MIRELO_TRY_NAME_(__LINE__) = co_await (expr);                             \
  if (!MIRELO_TRY_NAME_(__LINE__)) co_return MIRELO_TRY_NAME_(__LINE__).error(); \
  decl = std::move(MIRELO_TRY_NAME_(__LINE__).value())
#define MIRELO_CO_TRY_OK(expr)                             \
  do {                                                     \
    auto mirelo_try_ok_ = co_await (expr);                 \
    if (!mirelo_try_ok_) co_return mirelo_try_ok_.error(); \
  } while (false)
