/*
 * Takes messages from the page's script and routes each command to the code that answers it.
 * parseInvocation checks the sender's token and unpacks the message; Bridge::invoke then sends
 * "plugin:" keys through the grant to a service, and other commands to the host's own handler. The
 * Reply travels along with the call, so whoever takes the command answers it, while refusals and
 * unknown commands are answered here.
 */
#include "bridge.hpp"

#include <sodium.h>

#include "log.hpp"

namespace mirelo::host {

// "plugin:dialog|open" gives service "dialog" and command "open". The first bar splits, so later
// bars stay in the command. With no prefix, no bar or an empty half the answer is nullopt, and
// invoke hands the command to the host's own handler.
std::optional<ServiceCommand> splitServiceKey(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return ServiceCommand{std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
}

Result<Invocation> parseInvocation(std::string_view message, std::string_view token) {
  const auto doc = nlohmann::json::parse(message, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error{"malformed bridge message"};
  // The token is checked before other fields are read. sodium_memcmp reads token.size() bytes from
  // both sides, so the lengths must be found equal first.
  const auto t = doc.find("token");
  // Constant-time compare: the token is what tells our bridge script from other frames.
  if (t == doc.end() || !t->is_string() || t->get_ref<const std::string&>().size() != token.size() ||
      sodium_memcmp(t->get_ref<const std::string&>().data(), token.data(), token.size()) != 0)
    return Error{"bridge message from an unknown sender"};
  const auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return Error{"bridge message without a command"};

  Invocation inv;
  inv.command = cmd->get<std::string>();
  if (const auto a = doc.find("args"); a != doc.end() && !a->is_null()) inv.args = *a;
  if (const auto b = doc.find("body"); b != doc.end() && b->is_string()) {
    const auto& text = b->get_ref<const std::string&>();
    // Four base64 characters carry three bytes; the extra 3 cover a rest shorter than four. "QUJD"
    // gets room for 6 and leaves len = 3.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    // No characters are set to be ignored and no end pointer is passed, so white space or trailing
    // text makes the decoding fail.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
      return Error{"malformed bridge message body"};
    bytes.resize(len);
    inv.rawBody = std::move(bytes);
    // A raw body takes the place of args, even if the message had both. An empty body string still
    // counts as a raw body.
    inv.args = nullptr;
  }
  // Header values that are not strings are dropped without an error.
  if (const auto h = doc.find("headers"); h != doc.end() && h->is_object())
    for (const auto& [k, v] : h->items())
      if (v.is_string()) inv.headers[k] = v.get<std::string>();
  return inv;
}

Bridge::Bridge(const Grant& grant, const ServiceList& services, CommandHandler handler)
    : m_grant(grant), m_services(services), m_handler(std::move(handler)) {}

void Bridge::addCoreService(std::unique_ptr<Service> service) { m_core.add(std::move(service)); }

// The start-up services are searched first, so a core service of the same name would be hidden.
Service* Bridge::findService(std::string_view name) const {
  if (auto* s = m_services.find(name)) return s;
  return m_core.find(name);
}

// The grant is asked before the service is looked up, so a refused command gets the same answer
// whether or not its service exists. The host's handler receives only args, not the raw body or
// headers. Its false means the command is unknown and makes invoke send the error, so a handler
// must not have replied when it returns false.
void Bridge::invoke(const Invocation& inv, const Sender& sender, Reply reply) {
  if (const auto key = splitServiceKey(inv.command)) {
    if (!grantAllows(m_grant, inv.command, sender)) {
      logDebug("bridge: refused " + inv.command + " from window " + sender.windowLabel);
      reply.error("Command " + inv.command + " not allowed by ACL");
      return;
    }
    Service* service = findService(key->service);
    if (!service) {
      reply.error("Command " + inv.command + " not found");
      return;
    }
    CommandRequest request;
    request.key = inv.command;
    request.command = key->command;
    // Keeps args null beside a raw body for an Invocation that did not come from parseInvocation
    // too.
    request.args = inv.rawBody ? nlohmann::json(nullptr) : inv.args;
    if (inv.rawBody) request.rawBody = *inv.rawBody;
    request.headers = inv.headers;
    request.windowLabel = sender.windowLabel;
    service->handle(request, std::move(reply));
    return;
  }
  // The host's own commands are not part of the grant.
  if (!m_handler || !m_handler(inv.command, inv.args, reply)) reply.error("Command " + inv.command + " not found");
}

}  // namespace mirelo::host
