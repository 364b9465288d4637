#pragma once
// A JSON array's elements, one at a time, found without parsing them: a large answer (every
// chapter of a hundred projects) is then parsed and used row by row between other work instead
// of in one long hold of the script thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::backend {

class JsonArrayElements {
 public:
  explicit JsonArrayElements(std::string text) : m_text(std::move(text)) {}

  // The next element's text, as it stands in the array; nothing after the last one, and
  // nothing from then on once the text turned out not to be an array (failed()).
  std::optional<std::string_view> next() {
    if (m_state == State::Done || m_state == State::Failed) return std::nullopt;
    if (m_state == State::Start) {
      skipSpace();
      if (m_pos >= m_text.size() || m_text[m_pos] != '[') return fail();
      ++m_pos;
      skipSpace();
      if (m_pos < m_text.size() && m_text[m_pos] == ']') return finish();
      m_state = State::Element;
    }
    skipSpace();
    const std::size_t begin = m_pos;
    int depth = 0;
    bool inString = false;
    for (; m_pos < m_text.size(); ++m_pos) {
      const char c = m_text[m_pos];
      if (inString) {
        if (c == '\\') ++m_pos;
        else if (c == '"') inString = false;
        continue;
      }
      if (c == '"') inString = true;
      else if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && depth > 0) --depth;
      else if ((c == ',' || c == ']') && depth == 0) break;
    }
    if (m_pos >= m_text.size()) return fail();
    std::size_t end = m_pos;
    while (end > begin && isSpace(m_text[end - 1])) --end;
    if (end == begin) return fail();
    if (m_text[m_pos] == ']') {
      // The last element: only white space may follow the array.
      skipSpace(m_pos + 1);
      if (m_pos < m_text.size()) return fail();
      m_state = State::Done;
      return std::string_view(m_text).substr(begin, end - begin);
    }
    ++m_pos;  // the comma
    return std::string_view(m_text).substr(begin, end - begin);
  }

  bool failed() const { return m_state == State::Failed; }
  // How far the reading got, for progress.
  std::size_t position() const { return m_pos; }
  std::size_t size() const { return m_text.size(); }

 private:
  enum class State { Start, Element, Done, Failed };
  static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  void skipSpace(std::size_t from) {
    m_pos = from;
    skipSpace();
  }
  void skipSpace() {
    while (m_pos < m_text.size() && isSpace(m_text[m_pos])) ++m_pos;
  }
  std::optional<std::string_view> fail() {
    m_state = State::Failed;
    return std::nullopt;
  }
  std::optional<std::string_view> finish() {
    m_state = State::Done;
    skipSpace(m_pos + 1);
    if (m_pos < m_text.size()) m_state = State::Failed;
    return std::nullopt;
  }

  std::string m_text;
  std::size_t m_pos = 0;
  State m_state = State::Start;
};

}  // namespace mirelo::backend
