#pragma once
// Outgoing account e-mail (password-reset links). Through an SMTP relay when one is set up,
// otherwise written as a file to an outbox folder that the operator (or a test) reads.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.hpp"

namespace mirelo::server::auth {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
};

// The relay, from the environment: MIRELO_SMTP_URL (smtp://host:port or smtps://...),
// MIRELO_SMTP_USER, MIRELO_SMTP_PASSWORD, MIRELO_SMTP_FROM.
struct SmtpSettings {
  std::string url;
  std::string user;
  std::string password;
  std::string from;
  bool configured() const { return !url.empty(); }
  static SmtpSettings fromEnvironment();
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  // Hands the mail over; delivery errors are logged, never answered to the requester
  // (the answer must not tell whether the account exists).
  virtual void send(Mail mail) = 0;
  virtual void stop() {}
};

// One file per mail, "<time>-<random>.eml", readable by the owner only.
class OutboxMailer : public Mailer {
 public:
  explicit OutboxMailer(std::filesystem::path dir) : m_dir(std::move(dir)) {}
  void send(Mail mail) override;
  const std::filesystem::path& dir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
  std::mutex m_mutex;
};

// Delivers on its own thread so a slow relay never holds a request.
class SmtpMailer : public Mailer {
 public:
  explicit SmtpMailer(SmtpSettings settings);
  ~SmtpMailer() override;
  void send(Mail mail) override;
  void stop() override;

 private:
  void run();

  SmtpSettings m_settings;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Mail> m_queue;
  bool m_stopping = false;
  std::thread m_thread;
};

// The whole message as it goes on the wire (CRLF line ends, headers first).
std::string formatMail(const Mail& mail, const std::string& from);
// Delivers one message through the relay; blocking.
mirelo::Result<void> deliverSmtp(const SmtpSettings& settings, const Mail& mail);

}  // namespace mirelo::server::auth
