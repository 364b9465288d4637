// Reset mail through an SMTP relay: a scripted relay on loopback records what arrives.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <thread>

#include "auth/mailer.hpp"

namespace mirelo::server::auth {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Answers one session like a plain relay without TLS and keeps the transcript.
class FakeRelay {
 public:
  FakeRelay() : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    m_port = m_acceptor.local_endpoint().port();
    m_thread = std::thread([this] { serve(); });
  }
  ~FakeRelay() { (void)transcript(); }
  unsigned short port() const { return m_port; }
  // Call once the client is done. A client that never came is stood in for by an empty
  // connection, so the relay's thread always ends.
  std::string transcript() {
    if (m_thread.joinable()) {
      boost::system::error_code ec;
      tcp::socket nudge(m_io);
      nudge.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_port), ec);
      nudge.close(ec);
      m_thread.join();
    }
    return m_transcript;
  }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket(m_io);
    m_acceptor.accept(socket, ec);
    if (ec) return;
    auto say = [&](const std::string& line) { asio::write(socket, asio::buffer(line), ec); };
    asio::streambuf buffer;
    say("220 fake relay\r\n");
    bool inData = false;
    while (!ec) {
      asio::read_until(socket, buffer, "\r\n", ec);
      if (ec) break;
      std::istream in(&buffer);
      std::string line;
      std::getline(in, line);
      m_transcript += line + "\n";
      if (inData) {
        if (line == ".\r") {
          inData = false;
          say("250 queued\r\n");
        }
        continue;
      }
      const std::string verb = line.substr(0, 4);
      if (verb == "EHLO") say("250-fake\r\n250 SIZE 1000000\r\n");
      else if (verb == "DATA") {
        inData = true;
        say("354 go on\r\n");
      } else if (verb == "QUIT") {
        say("221 bye\r\n");
        break;
      } else say("250 ok\r\n");
    }
  }

  asio::io_context m_io;
  tcp::acceptor m_acceptor;
  unsigned short m_port = 0;
  std::thread m_thread;
  std::string m_transcript;
};

TEST(SmtpDelivery, HandsTheMessageToTheRelay) {
  FakeRelay relay;
  SmtpSettings settings{"smtp://127.0.0.1:" + std::to_string(relay.port()), "", "", "studio@example.com"};
  auto sent = deliverSmtp(settings, Mail{"ana@example.com", "Reset", "Open this link:\nhttp://x/verify?token=t"});
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  const std::string t = relay.transcript();
  EXPECT_NE(t.find("MAIL FROM:<studio@example.com>"), std::string::npos) << t;
  EXPECT_NE(t.find("RCPT TO:<ana@example.com>"), std::string::npos) << t;
  EXPECT_NE(t.find("http://x/verify?token=t"), std::string::npos) << t;
}

TEST(SmtpDelivery, CredentialsAreNeverSentWithoutTls) {
  FakeRelay relay;
  SmtpSettings settings{"smtp://127.0.0.1:" + std::to_string(relay.port()), "studio", "relay-password",
                        "studio@example.com"};
  auto sent = deliverSmtp(settings, Mail{"ana@example.com", "Reset", "x"});
  EXPECT_FALSE(sent.ok());
  const std::string t = relay.transcript();
  EXPECT_EQ(t.find("AUTH"), std::string::npos) << t;
  EXPECT_EQ(t.find("MAIL FROM"), std::string::npos) << t;
}

TEST(SmtpDelivery, TheMailerDeliversQueuedMailBeforeStopping) {
  FakeRelay relay;
  SmtpMailer mailer(SmtpSettings{"smtp://127.0.0.1:" + std::to_string(relay.port()), "", "", "s@example.com"});
  mailer.send(Mail{"ana@example.com", "Reset", "queued body"});
  mailer.stop();
  EXPECT_NE(relay.transcript().find("queued body"), std::string::npos);
}

}  // namespace
}  // namespace mirelo::server::auth
