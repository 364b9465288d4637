#pragma once
// A small HTTPS server for tests: a certificate made at start (trusted by pointing the client's
// CA setting at it), loopback on a free port, fixed answers per path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirelo::host::testing {

struct Route {
  int status = 200;
  std::string body;
  std::string location;   // for redirects
  std::size_t chunk = 0;  // >0: write the body in pieces of this size, flushed one by one
  bool sendLength = true;
};

class HttpsServer {
 public:
  explicit HttpsServer(const std::string& folder) {
    // A client that gives up mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    makeCertificate(folder + "/test-ca.pem");
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    ::listen(m_listen, 16);
    m_thread = std::thread([this] { serve(); });
  }
  ~HttpsServer() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    m_thread.join();
    // Answers still running use the context; they end once their client has gone.
    for (auto& t : m_answers) t.join();
    SSL_CTX_free(m_ctx);
  }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }
  std::string plainUrl(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  const std::string& caFile() const { return m_caFile; }
  std::vector<std::string> requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  void makeCertificate(const std::string& path) {
    m_caFile = path;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    m_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(m_ctx, cert);
    SSL_CTX_use_PrivateKey(m_ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  void serve() {
    while (!m_stop) {
      int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) break;
      m_answers.emplace_back([this, fd] { answer(fd); });
    }
  }

  void answer(int fd) {
    timeval limit{10, 0};  // a silent client cannot hold the server's end
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(m_ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, n);
      }
      std::string path = request.substr(request.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      Route r;
      bool found = false;
      {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        auto it = m_routes.find(path);
        if (it != m_routes.end()) {
          r = it->second;
          found = true;
        }
      }
      if (!found) r = Route{404, "not found"};
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
      if (r.sendLength) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
      head += "\r\n";
      SSL_write(ssl, head.data(), static_cast<int>(head.size()));
      std::size_t step = r.chunk == 0 ? r.body.size() : r.chunk;
      for (std::size_t i = 0; i < r.body.size(); i += step) {
        std::size_t n = std::min(step, r.body.size() - i);
        SSL_write(ssl, r.body.data() + i, static_cast<int>(n));
        if (r.chunk != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* m_ctx = nullptr;
  int m_listen = -1;
  int m_port = 0;
  std::string m_caFile;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<std::thread> m_answers;  // touched by the accept thread only, until it is joined
  std::mutex m_mutex;
  std::map<std::string, Route> m_routes;
  std::vector<std::string> m_requests;
};

}  // namespace mirelo::host::testing
