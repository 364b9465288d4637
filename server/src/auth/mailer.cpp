#include "auth/mailer.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

#include "schema/schema.hpp"

namespace mirelo::server::auth {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Header values never carry line breaks (no header injection through an address).
std::string oneLine(std::string text) {
  for (auto& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string rfc2822Date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

struct Upload {
  std::string data;
  std::size_t offset = 0;
};

size_t readPayload(char* ptr, size_t size, size_t nmemb, void* userp) {
  auto* upload = static_cast<Upload*>(userp);
  const std::size_t room = size * nmemb;
  const std::size_t left = upload->data.size() - upload->offset;
  const std::size_t n = left < room ? left : room;
  std::memcpy(ptr, upload->data.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

}  // namespace

SmtpSettings SmtpSettings::fromEnvironment() {
  SmtpSettings s;
  s.url = env("MIRELO_SMTP_URL");
  s.user = env("MIRELO_SMTP_USER");
  s.password = env("MIRELO_SMTP_PASSWORD");
  s.from = env("MIRELO_SMTP_FROM");
  if (s.from.empty()) s.from = "no-reply@mirelo.invalid";
  return s;
}

std::string formatMail(const Mail& mail, const std::string& from) {
  std::string out;
  out += "Date: " + rfc2822Date() + "\r\n";
  out += "From: <" + oneLine(from) + ">\r\n";
  out += "To: <" + oneLine(mail.to) + ">\r\n";
  out += "Subject: " + oneLine(mail.subject) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: 8bit\r\n\r\n";
  for (char c : mail.text) {
    if (c == '\n') out += "\r\n";
    else if (c != '\r') out += c;
  }
  out += "\r\n";
  return out;
}

void OutboxMailer::send(Mail mail) {
  std::lock_guard lock(m_mutex);
  std::error_code ec;
  std::filesystem::create_directories(m_dir, ec);
  ::chmod(m_dir.c_str(), 0700);
  const std::string name = schema::nowTimestamp().substr(0, 26) + "-" + schema::newUuid().substr(0, 8) + ".eml";
  std::string safe;
  for (char c : name) safe += (c == ':' ? '-' : c);
  const auto path = m_dir / safe;
  {
    std::ofstream out(path, std::ios::binary);
    out << formatMail(mail, "no-reply@mirelo.invalid");
    if (!out) {
      std::cerr << "mirelo-server: could not write a mail to the outbox folder\n";
      return;
    }
  }
  ::chmod(path.c_str(), 0600);
}

mirelo::Result<void> deliverSmtp(const SmtpSettings& settings, const Mail& mail) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return mirelo::Error{"curl_easy_init failed", "", {}, {}};
  Upload upload{formatMail(mail, settings.from), 0};
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + oneLine(mail.to) + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_URL, settings.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (!settings.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.c_str());
    // Credentials never cross the network in the clear.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  } else {
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + oneLine(settings.from) + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPayload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return mirelo::Error{curl_easy_strerror(rc), "", {}, {}};
  return {};
}

SmtpMailer::SmtpMailer(SmtpSettings settings) : m_settings(std::move(settings)) {
  m_thread = std::thread([this] { run(); });
}

SmtpMailer::~SmtpMailer() { stop(); }

void SmtpMailer::send(Mail mail) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_queue.push_back(std::move(mail));
  }
  m_wake.notify_one();
}

void SmtpMailer::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void SmtpMailer::run() {
  for (;;) {
    Mail mail;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      // Mail already accepted is still delivered on the way out.
      if (m_queue.empty()) return;
      mail = std::move(m_queue.front());
      m_queue.pop_front();
    }
    if (auto r = deliverSmtp(m_settings, mail); !r.ok())
      std::cerr << "mirelo-server: an account e-mail could not be sent: " << r.error().message << "\n";
  }
}

}  // namespace mirelo::server::auth
