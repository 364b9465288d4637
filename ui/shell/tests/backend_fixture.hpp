#pragma once
// A screen test on the scripted backend: the in-memory page, a backend client on a fake
// transport, and the console and alert lines caught.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/backend/client.hpp"
#include "platform/backend/dom_environment.hpp"
#include "platform/backend/testing/fake_transport.hpp"
#include "platform/testing/screen.hpp"
#include "shell/page.hpp"

namespace mirelo::shell::testing {

using backend::testing::FakeTransport;
using backend::testing::PendingRequest;

class BackendScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page::setSink([this](std::string_view kind, const std::string& line) {
      (kind == "alert" ? alerts : logs).push_back(kind == "alert" ? line : std::string(kind) + ": " + line);
    });
    installClient();
  }
  void TearDown() override {
    screen.unmount();
    backend::installBackendClient(nullptr);
    page::setSink(nullptr);
  }
  // A fresh client; a stored session (if any) is read as it starts.
  void installClient() {
    backend::installBackendClient(
        std::make_unique<backend::BackendClient>(backend::BackendConfig{"http://127.0.0.1:5400", "anon"}, transport,
                                                 std::make_shared<backend::DomEnvironment>()));
  }
  // Runs timers, frames and answers that are due.
  void settle(double ms = 1) { screen.advance(ms); }
  // The oldest pending request whose URL holds `part`; fails the test when there is none.
  PendingRequest takeRequest(const std::string& part) {
    for (auto it = transport->pending.begin(); it != transport->pending.end(); ++it) {
      if (it->request.url.find(part) != std::string::npos) {
        PendingRequest r = std::move(*it);
        transport->pending.erase(it);
        return r;
      }
    }
    ADD_FAILURE() << "no request to " << part;
    return PendingRequest{{}, [](backend::HttpResponse) {}};
  }
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& r : transport->pending) n += r.request.url.find(part) != std::string::npos;
    return n;
  }

 public:
  static void reply(PendingRequest& r, int status, const std::string& body) {
    if (r.done) r.done(backend::HttpResponse{status, {}, body, {}});
  }

 protected:
  testkit::Screen screen;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::vector<std::string> alerts;
  std::vector<std::string> logs;
};

}  // namespace mirelo::shell::testing
