#include "rest/values.hpp"

#include <cctype>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "http/json.hpp"

namespace mirelo::server::rest {
namespace {

using Json = nlohmann::json;
using schema::Type;

mirelo::Error invalid(const std::string& type, const std::string& text) {
  return {"invalid input syntax for type " + type + ": \"" + text + "\"", "22P02", {}, {}};
}

const char* typeName(Type t) {
  switch (t) {
    case Type::Text: return "text";
    case Type::Uuid: return "uuid";
    case Type::Integer: return "bigint";
    case Type::Real: return "double precision";
    case Type::Boolean: return "boolean";
    case Type::Json: return "json";
    case Type::Timestamp: return "timestamp with time zone";
    case Type::Date: return "date";
  }
  return "text";
}

bool digits(const std::string& s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

int num(const std::string& s, std::size_t pos, std::size_t n) { return std::stoi(s.substr(pos, n)); }

mirelo::Error outOfRange(const std::string& text) {
  return {"value \"" + text + "\" is out of range for type bigint", "22003", {}, {}};
}

// Whole numbers too large for a bigint, written as digits ("-" allowed).
bool integerDigits(const std::string& text) {
  std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> parseReal(const std::string& text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

Json number(double v) {
  if (std::floor(v) == v && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
  return v;
}

}  // namespace

Json parseJson(std::string_view text) { return json::read(text, json::kDepthCeiling).value; }

bool isUuid(const std::string& t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(t[i]))) {
      return false;
    }
  }
  return true;
}

mirelo::Result<std::string> normalizeTimestamp(const std::string& text) {
  // YYYY-MM-DD[(T| )HH:MM[:SS[.frac]]][Z|+HH[:MM]|-HH[:MM]|+HHMM]
  const std::string& s = text;
  if (!digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return invalid("timestamp with time zone", text);
  std::tm tm{};
  tm.tm_year = num(s, 0, 4) - 1900;
  tm.tm_mon = num(s, 5, 2) - 1;
  tm.tm_mday = num(s, 8, 2);
  long long micros = 0;
  long offsetSeconds = 0;
  std::size_t i = 10;
  if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ')) {
    ++i;
    if (!digits(s, i, 2) || i + 2 >= s.size() || s[i + 2] != ':' || !digits(s, i + 3, 2))
      return invalid("timestamp with time zone", text);
    tm.tm_hour = num(s, i, 2);
    tm.tm_min = num(s, i + 3, 2);
    i += 5;
    if (i < s.size() && s[i] == ':') {
      if (!digits(s, i + 1, 2)) return invalid("timestamp with time zone", text);
      tm.tm_sec = num(s, i + 1, 2);
      i += 3;
      if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t n = 0;
        long long frac = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
          if (n < 6) frac = frac * 10 + (s[i] - '0');
          ++n;
          ++i;
        }
        if (n == 0) return invalid("timestamp with time zone", text);
        for (std::size_t k = n; k < 6; ++k) frac *= 10;
        micros = frac;
      }
    }
    if (i < s.size()) {
      if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
      } else if (s[i] == '+' || s[i] == '-') {
        const int sign = s[i] == '-' ? -1 : 1;
        ++i;
        if (!digits(s, i, 2)) return invalid("timestamp with time zone", text);
        int hours = num(s, i, 2);
        int minutes = 0;
        i += 2;
        if (i < s.size() && s[i] == ':') ++i;
        if (digits(s, i, 2)) {
          minutes = num(s, i, 2);
          i += 2;
        }
        if (hours > 15 || minutes > 59) return invalid("timestamp with time zone", text);
        offsetSeconds = sign * (hours * 3600L + minutes * 60L);
      }
    }
  }
  if (i != s.size()) return invalid("timestamp with time zone", text);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 24 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return invalid("timestamp with time zone", text);
  const std::int64_t epoch = static_cast<std::int64_t>(timegm(&tm)) - offsetSeconds;
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm out{};
  gmtime_r(&t, &out);
  if (out.tm_year + 1900 < 0 || out.tm_year + 1900 > 9999) return invalid("timestamp with time zone", text);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", out.tm_year + 1900, out.tm_mon + 1,
                out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec, micros);
  return std::string(buf);
}

mirelo::Result<Json> bodyValue(const schema::Table&, const schema::Column& c, const Json& v) {
  if (v.is_null()) return Json(nullptr);
  const auto wrong = [&]() { return invalid(typeName(c.type), v.is_string() ? v.get<std::string>() : v.dump()); };
  switch (c.type) {
    case Type::Text:
      if (v.is_string()) return v;
      if (v.is_number() || v.is_boolean()) return Json(v.dump());
      return wrong();
    case Type::Uuid:
      if (v.is_string() && isUuid(v.get<std::string>())) return v;
      return wrong();
    case Type::Integer:
      // Stored as a signed 64-bit value on both stores: anything beyond is refused, never wrapped.
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return outOfRange(v.dump());
        return Json(static_cast<std::int64_t>(v.get<std::uint64_t>()));
      }
      if (v.is_number_integer()) return v;
      if (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>()) {
        if (std::fabs(v.get<double>()) < 9223372036854775808.0) return Json(static_cast<std::int64_t>(v.get<double>()));
        return outOfRange(v.dump());
      }
      if (v.is_string()) {
        if (auto n = parseInteger(v.get<std::string>())) return Json(*n);
        if (integerDigits(v.get<std::string>())) return outOfRange(v.get<std::string>());
      }
      return wrong();
    case Type::Real:
      // Beyond the signed range a whole number would be bound as a wrapped integer.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return Json(static_cast<double>(v.get<std::uint64_t>()));
      if (v.is_number()) return v;
      if (v.is_string())
        if (auto n = parseReal(v.get<std::string>())) return Json(*n);
      return wrong();
    case Type::Boolean:
      if (v.is_boolean()) return v;
      if (v.is_string() && (v == "true" || v == "false")) return Json(v == "true");
      return wrong();
    case Type::Json: return Json(v.dump());
    case Type::Timestamp:
    case Type::Date: {
      if (!v.is_string()) return wrong();
      MIRELO_TRY(std::string ts, normalizeTimestamp(v.get<std::string>()));
      return Json(ts);
    }
  }
  return wrong();
}

mirelo::Result<Json> filterValue(const schema::Column& c, const std::string& text) {
  switch (c.type) {
    case Type::Text: return Json(text);
    case Type::Uuid:
      if (isUuid(text)) return Json(text);
      return invalid("uuid", text);
    case Type::Integer:
      if (auto n = parseInteger(text)) return Json(*n);
      if (auto r = parseReal(text)) return Json(*r);
      return invalid("bigint", text);
    case Type::Real:
      if (auto r = parseReal(text)) return Json(*r);
      return invalid("double precision", text);
    case Type::Boolean:
      if (text == "true" || text == "t" || text == "1") return Json(true);
      if (text == "false" || text == "f" || text == "0") return Json(false);
      return invalid("boolean", text);
    case Type::Json: {
      auto parsed = parseJson(text);
      if (parsed.is_discarded()) return invalid("json", text);
      return Json(parsed.dump());
    }
    case Type::Timestamp:
    case Type::Date: {
      MIRELO_TRY(std::string ts, normalizeTimestamp(text));
      return Json(ts);
    }
  }
  return Json(text);
}

Json outputValue(const schema::Column& c, const Json& raw) {
  if (raw.is_null()) return raw;
  switch (c.type) {
    case Type::Text:
    case Type::Uuid: return raw.is_string() ? raw : Json(raw.dump());
    case Type::Integer:
    case Type::Real:
      if (raw.is_number()) return c.type == Type::Real && raw.is_number_float() ? number(raw.get<double>()) : raw;
      if (raw.is_string()) {
        if (auto n = parseInteger(raw.get<std::string>())) return Json(*n);
        if (auto r = parseReal(raw.get<std::string>())) return number(*r);
      }
      return raw;
    case Type::Boolean:
      if (raw.is_boolean()) return raw;
      if (raw.is_number()) return Json(raw.get<double>() != 0);
      if (raw.is_string()) return Json(raw == "t" || raw == "true" || raw == "1");
      return raw;
    case Type::Json:
      if (raw.is_string()) {
        auto parsed = parseJson(raw.get_ref<const std::string&>());
        return parsed.is_discarded() ? raw : parsed;
      }
      return raw;
    case Type::Timestamp:
    case Type::Date:
      if (raw.is_string()) {
        auto ts = normalizeTimestamp(raw.get<std::string>());
        return ts.ok() ? Json(ts.value()) : raw;
      }
      return raw;
  }
  return raw;
}

}  // namespace mirelo::server::rest
