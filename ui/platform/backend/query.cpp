#include "platform/backend/query.hpp"

namespace mirelo::backend {

std::string formatFilterValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  return value.dump();
}

std::string formatListItem(const Json& value) {
  std::string text = formatFilterValue(value);
  bool quote = text.empty();
  for (char c : text) {
    if (c == ',' || c == '(' || c == ')' || c == '"' || c == '\\' || c == ' ' || c == ':') quote = true;
  }
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

QueryBuilder::QueryBuilder(std::shared_ptr<ClientCore> core, std::string table)
    : m_core(std::move(core)), m_table(std::move(table)) {}

QueryBuilder& QueryBuilder::select(std::string columns) {
  // Whitespace outside quotes means nothing to the dialect; drop it to keep addresses short.
  std::string cleaned;
  bool quoted = false;
  for (char c : columns) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\n' || c == '\t' || c == '\r')) continue;
    cleaned += c;
  }
  m_select = cleaned.empty() ? "*" : cleaned;
  return *this;
}

QueryBuilder& QueryBuilder::insert(Json values) {
  m_method = Method::Post;
  m_body = std::move(values);
  return *this;
}

QueryBuilder& QueryBuilder::update(Json values) {
  m_method = Method::Patch;
  m_body = std::move(values);
  return *this;
}

QueryBuilder& QueryBuilder::upsert(Json values, std::string onConflict) {
  m_method = Method::Post;
  m_body = std::move(values);
  m_upsert = true;
  m_onConflict = std::move(onConflict);
  return *this;
}

QueryBuilder& QueryBuilder::remove() {
  m_method = Method::Delete;
  return *this;
}

void QueryBuilder::addFilter(const std::string& column, const std::string& expression) {
  m_filters.emplace_back(column, expression);
}

QueryBuilder& QueryBuilder::eq(const std::string& column, const Json& value) {
  addFilter(column, "eq." + formatFilterValue(value));
  return *this;
}

QueryBuilder& QueryBuilder::neq(const std::string& column, const Json& value) {
  addFilter(column, "neq." + formatFilterValue(value));
  return *this;
}

QueryBuilder& QueryBuilder::in(const std::string& column, const std::vector<Json>& values) {
  std::string list;
  for (const auto& value : values) {
    if (!list.empty()) list += ',';
    list += formatListItem(value);
  }
  addFilter(column, "in.(" + list + ")");
  return *this;
}

QueryBuilder& QueryBuilder::ilike(const std::string& column, const std::string& pattern) {
  addFilter(column, "ilike." + pattern);
  return *this;
}

QueryBuilder& QueryBuilder::or_(const std::string& filters) {
  addFilter("or", "(" + filters + ")");
  return *this;
}

QueryBuilder& QueryBuilder::order(const std::string& column, OrderOptions options) {
  if (!m_order.empty()) m_order += ',';
  m_order += column + (options.ascending ? ".asc" : ".desc");
  if (options.nullsFirst) m_order += *options.nullsFirst ? ".nullsfirst" : ".nullslast";
  return *this;
}

QueryBuilder& QueryBuilder::limit(int count) {
  m_limit = count;
  return *this;
}

QueryBuilder& QueryBuilder::single() {
  m_shape = Shape::Single;
  return *this;
}

QueryBuilder& QueryBuilder::maybeSingle() {
  m_shape = Shape::MaybeSingle;
  return *this;
}

HttpRequest QueryBuilder::buildRequest() const {
  HttpRequest request;
  Params params;
  if (m_method == Method::Get) {
    params.emplace_back("select", m_select.value_or("*"));
  } else if (m_select) {
    params.emplace_back("select", *m_select);
  }
  if (m_upsert && !m_onConflict.empty()) params.emplace_back("on_conflict", m_onConflict);
  params.insert(params.end(), m_filters.begin(), m_filters.end());
  if (!m_order.empty()) params.emplace_back("order", m_order);
  if (m_limit) params.emplace_back("limit", std::to_string(*m_limit));

  switch (m_method) {
    case Method::Get: request.method = "GET"; break;
    case Method::Post: request.method = "POST"; break;
    case Method::Patch: request.method = "PATCH"; break;
    case Method::Delete: request.method = "DELETE"; break;
  }
  std::string query = buildQueryString(params);
  request.url = m_core->endpoint("/rest/v1/" + encodeQueryComponent(m_table)) + (query.empty() ? "" : "?" + query);

  // Single asks the backend for one object so it can answer the row-count error itself;
  // maybeSingle reads a list and decides here, so "no row" is not an error.
  request.headers.emplace_back("Accept",
                               m_shape == Shape::Single ? "application/vnd.pgrst.object+json" : "application/json");
  if (m_method != Method::Get) {
    std::string prefer = m_select ? "return=representation" : "return=minimal";
    if (m_upsert) prefer = "resolution=merge-duplicates," + prefer;
    request.headers.emplace_back("Prefer", prefer);
  }
  if (m_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = m_body->dump();
  }
  return request;
}

void QueryBuilder::exec(QueryCallback done) {
  Shape shape = m_shape;
  m_core->send(buildRequest(), [shape, done = std::move(done)](HttpResponse response) {
    if (!isSuccess(response)) {
      done(errorFromResponse(response));
      return;
    }
    Json data = response.body.empty() ? Json() : parseJson(response.body);
    if (data.is_discarded()) {
      done(Error{"The backend answered with malformed JSON", "", "", ""});
      return;
    }
    if (shape == Shape::MaybeSingle && data.is_array()) {
      if (data.size() > 1) {
        done(Error{"JSON object requested, multiple (or no) rows returned", "PGRST116",
                   "The result contains " + std::to_string(data.size()) + " rows", ""});
        return;
      }
      data = data.empty() ? Json() : data[0];
    }
    done(std::move(data));
  });
}

Error noRowWritten() { return Error{"No row was changed (no access, or the row is gone).", kNoRowWritten, "", ""}; }

Result<Json> requireRows(Result<Json> answer) {
  if (!answer) return answer;
  const Json& rows = answer.value();
  if (rows.is_null() || (rows.is_array() && rows.empty())) return noRowWritten();
  return answer;
}

void QueryBuilder::execRequiringRows(QueryCallback done) {
  exec([done = std::move(done)](Result<Json> answer) { done(requireRows(std::move(answer))); });
}

void QueryBuilder::execText(std::function<void(Result<std::string>)> done) {
  m_core->send(buildRequest(), [done = std::move(done)](HttpResponse response) {
    if (!isSuccess(response)) {
      done(errorFromResponse(response));
      return;
    }
    done(std::move(response.body));
  });
}

}  // namespace mirelo::backend
