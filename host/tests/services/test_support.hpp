#pragma once
// Helpers shared by the service tests: a scratch folder, a synchronous reply, file reading.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service.hpp"

namespace mirelo::host::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirelo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    m_path = std::filesystem::canonical(pattern);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::string operator/(const std::string& rel) const { return (m_path / rel).string(); }

 private:
  std::filesystem::path m_path;
};

struct Answer {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

// Sends one command and waits (a few seconds at most) for its one answer.
inline Answer call(Service& service, CommandRequest request) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto future = done->get_future();
  Reply reply;
  reply.ok = [done](nlohmann::json v) { done->set_value(Answer{true, std::move(v), {}}); };
  reply.error = [done](std::string e) { done->set_value(Answer{false, nullptr, std::move(e)}); };
  service.handle(request, reply);
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return Answer{false, nullptr, "no answer"};
  }
  return future.get();
}

inline CommandRequest command(const std::string& service, const std::string& name,
                              nlohmann::json args = nlohmann::json::object()) {
  CommandRequest r;
  r.key = "plugin:" + service + "|" + name;
  r.command = name;
  r.args = std::move(args);
  r.windowLabel = "main";
  return r;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace mirelo::host::testing
