#pragma once
// Table queries in the backend's REST dialect: from(table).select(...).eq(...)... then exec().
// Every call answers data or an error with the backend's fields, network failures too.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend/core.hpp"
#include "platform/backend/url.hpp"

namespace mirelo::backend {

using QueryCallback = std::function<void(Result<Json>)>;

// The backend answers a write its access rules refuse, or one that matched no row, with success
// and no rows. A write that asked its rows back and got none did not happen: it fails with this
// code (and noRowWritten()'s message).
inline constexpr const char* kNoRowWritten = "no_rows";
Error noRowWritten();
// The answer, or noRowWritten() when it holds no row (null or an empty list).
Result<Json> requireRows(Result<Json> answer);

struct OrderOptions {
  bool ascending = true;
  std::optional<bool> nullsFirst;  // unset: the backend's default
};

class QueryBuilder {
 public:
  QueryBuilder(std::shared_ptr<ClientCore> core, std::string table);

  // Reads (or, after a write, asks for the written rows back). Columns may embed another
  // table, e.g. "*, project_members!inner(*)".
  QueryBuilder& select(std::string columns = "*");
  QueryBuilder& insert(Json values);
  QueryBuilder& update(Json values);
  // onConflict names the unique column(s) that decide between insert and update.
  QueryBuilder& upsert(Json values, std::string onConflict = {});
  QueryBuilder& remove();  // DELETE; "delete" is a keyword

  QueryBuilder& eq(const std::string& column, const Json& value);
  QueryBuilder& neq(const std::string& column, const Json& value);
  QueryBuilder& in(const std::string& column, const std::vector<Json>& values);
  QueryBuilder& ilike(const std::string& column, const std::string& pattern);
  // filters: the dialect's own text, e.g. "requester_id.eq.a,addressee_id.eq.a".
  QueryBuilder& or_(const std::string& filters);
  QueryBuilder& order(const std::string& column, OrderOptions options = {});
  QueryBuilder& limit(int count);

  // Exactly one row as an object; otherwise an error.
  QueryBuilder& single();
  // At most one row: the object, or null when nothing matched; more than one is an error.
  QueryBuilder& maybeSingle();

  // Sends the query: `auto rows = co_await client.from("t").select().exec();`
  async::Future<Result<Json>> exec() {
    return answerOf<Json>([this](QueryCallback done) { exec(std::move(done)); });
  }

  // For a write that asked its rows back (select): no row back is a failure (requireRows).
  async::Future<Result<Json>> execRequiringRows() {
    return answerOf<Json>([this](QueryCallback done) { execRequiringRows(std::move(done)); });
  }

  // The answer's text, not parsed (errors as exec() gives them): for answers large enough that
  // the caller parses them piece by piece (JsonArrayElements) between other work.
  async::Future<Result<std::string>> execText() {
    return answerOf<std::string>([this](std::function<void(Result<std::string>)> done) { execText(std::move(done)); });
  }

  // The request exec() would send (without the session headers); for tests and logs.
  HttpRequest buildRequest() const;

 private:
  // The callback forms behind the awaitable ones: the interface awaits its queries.
  void exec(QueryCallback done);
  void execRequiringRows(QueryCallback done);
  void execText(std::function<void(Result<std::string>)> done);

  enum class Method { Get, Post, Patch, Delete };
  enum class Shape { Many, Single, MaybeSingle };

  void addFilter(const std::string& column, const std::string& expression);

  std::shared_ptr<ClientCore> m_core;
  std::string m_table;
  Method m_method = Method::Get;
  std::optional<std::string> m_select;
  std::optional<Json> m_body;
  bool m_upsert = false;
  std::string m_onConflict;
  Params m_filters;
  std::string m_order;
  std::optional<int> m_limit;
  Shape m_shape = Shape::Many;
};

// "in.(...)" list item: quoted when it holds characters the list syntax reads.
std::string formatListItem(const Json& value);
std::string formatFilterValue(const Json& value);

}  // namespace mirelo::backend
