/*
 * Prepares the session and file state that the wiki's store tests start from. A test signs in or
 * out first, starts a save, and then lets answerUser serve the look-up that the save may have
 * made. Each step settles the pending work, so the next request is already waiting when the test
 * asks for it.
 */
#pragma once
// The wiki's tests on the scripted backend: a signed-in writer or none, the user look-up
// answered, files picked.
#include <string>

#include "platform/backend/client.hpp"
#include "shell/ports.hpp"
#include "tests/backend_fixture.hpp"
#include "platform/dom/file_input.hpp"

namespace mirelo::wiki {

// Has to match the user id in the replies of signIn and answerUser.
inline const std::string kUserId = "u1";

class WikiBackendTest : public shell::testing::BackendScreenTest {
 protected:
  // The ports are reset last, so handlers that a test installed, often holding references to its
  // locals, do not reach the next test.
  void TearDown() override {
    shell::testing::BackendScreenTest::TearDown();
    shell::resetShellPorts();
  }
  void signIn() {
    backend::backendClient().auth().signInWithPassword("ana@example.com", "secret1", [](auto) {});
    settle();
    auto r = takeRequest("grant_type=password");
    reply(
        r, 200,
        R"({"access_token":"a.b.c","refresh_token":"r2","token_type":"bearer","expires_in":3600,"user":{"id":"u1","email":"ana@example.com"}})");
    settle();
  }
  // The client is installed again after the stored session is gone, so it starts without one.
  void signOut() {
    screen.storage().removeItem("mirelo-auth-token");
    installClient();
    settle();
  }
  // Answers the current-user request when one was made (none is made without a session).
  void answerUser(bool signedIn) {
    settle();
    if (count("/auth/v1/user") == 0) return;
    auto r = takeRequest("/auth/v1/user");
    if (signedIn) reply(r, 200, R"({"id":"u1","email":"ana@example.com"})");
    else reply(r, 401, R"({"message":"invalid token"})");
    settle();
  }
  // A file as if picked in a file input.
  dom::ChosenFile pick(const std::string& name, const std::string& type, const std::string& bytes) {
    // The file is registered under kPickNode first, because the event below carries nothing but
    // that node for chosenFile to find it by.
    dom::testing::chooseFile(kPickNode, name, type, bytes);
    struct PickEvent : dom::Event {
      std::string type() const override { return "change"; }
      dom::NodeId target() const override { return kPickNode; }
      dom::NodeId currentTarget() const override { return kPickNode; }
      std::string string(std::string_view) const override { return {}; }
      double number(std::string_view) const override { return 0; }
      bool flag(std::string_view) const override { return false; }
      void preventDefault() override {}
      void stopPropagation() override {}
      void stopImmediatePropagation() override {}
      bool defaultPrevented() const override { return false; }
      std::string transferData(std::string_view) const override { return {}; }
      void setTransferData(std::string_view, std::string_view) override {}
      void setDropEffect(std::string_view) override {}
      std::string detailJson() const override { return {}; }
    } event;
    return *dom::chosenFile(event);
  }
  static constexpr dom::NodeId kPickNode = 999999;
};

}  // namespace mirelo::wiki
