#pragma once
// The command bridge: routes a page's command to a native service or to the host's own
// handler, after the grant check. Knows nothing of the web view; the platform layer decides
// the sender and carries messages.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_handler.hpp"
#include "config.hpp"
#include "common/result.hpp"
#include "service.hpp"
#include "service_list.hpp"

namespace mirelo::host {

struct Invocation {
  std::string command;  // "greet", or a key "plugin:dialog|save"
  nlohmann::json args = nlohmann::json::object();
  std::optional<std::vector<std::uint8_t>> rawBody;
  std::map<std::string, std::string> headers;
};

// Reads one message of the page's bridge script: {token, cmd, args, body?, headers?} where
// body is base64 raw bytes. A message without the run's token did not come from our bridge.
Result<Invocation> parseInvocation(std::string_view message, std::string_view token);

// "plugin:dialog|save" -> {"dialog", "save"}; nullopt for the host's own commands.
struct ServiceCommand {
  std::string service;
  std::string command;
};
std::optional<ServiceCommand> splitServiceKey(std::string_view key);

class Bridge {
 public:
  Bridge(const Grant& grant, const ServiceList& services, CommandHandler handler);

  // The framework's own services (window, app, resources, ...), which are not in the list.
  void addCoreService(std::unique_ptr<Service> service);
  const ServiceList& coreServices() const { return m_core; }

  // Answers through reply exactly once (now or later, from any thread).
  void invoke(const Invocation& invocation, const Sender& sender, Reply reply);

 private:
  Service* findService(std::string_view name) const;

  const Grant& m_grant;
  const ServiceList& m_services;
  CommandHandler m_handler;
  ServiceList m_core;
};

}  // namespace mirelo::host
