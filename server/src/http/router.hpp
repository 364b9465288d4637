#pragma once
// Route table. Exact routes match the whole path; prefix routes match a path that starts
// with the prefix (the remainder is in Request::rest). The longest match wins; "*" as the
// method matches any method. Upgrade routes hand the raw connection over (websockets).
#include <functional>
#include <string>
#include <vector>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/message.hpp"

namespace mirelo::server::http {

using Handler = std::function<Response(const Request&)>;
// Picks a route's lane per request; without one, GET and HEAD read and the rest write.
using LanePicker = std::function<Lane(const Request&)>;
// Takes ownership of the stream and the upgrade request (e.g. to run a websocket on it).
using UpgradeHandler = std::function<void(boost::beast::tcp_stream stream,
                                          boost::beast::http::request<boost::beast::http::string_body> request)>;

class Router {
 public:
  void add(std::string method, std::string path, Handler handler, LanePicker lane = {});
  void addPrefix(std::string method, std::string prefix, Handler handler, LanePicker lane = {});
  void addUpgrade(std::string path, UpgradeHandler handler);
  // Answers when nothing else matched (the interface files when serving it).
  void setFallback(Handler handler);

  Response dispatch(Request request) const;
  Lane lane(const Request& request) const;
  const UpgradeHandler* findUpgrade(const std::string& path) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    Handler handler;
    LanePicker lane;
  };
  const Route* match(const Request& request, bool& pathMatched) const;
  std::vector<Route> m_routes;
  std::vector<std::pair<std::string, UpgradeHandler>> m_upgrades;
  Handler m_fallback;
};

}  // namespace mirelo::server::http
