#include "command_handler.hpp"

namespace mirelo::host {

bool noCommandHandler(const std::string&, const nlohmann::json&, Reply&) { return false; }

std::string greeting(const std::string& name) {
  return "Hello, " + name + "! This greeting comes from the desktop host, written in C++.";
}

bool greetHandler(const std::string& command, const nlohmann::json& args, Reply& reply) {
  if (command != "greet") return false;
  if (!args.is_object() || !args.contains("name")) {
    reply.error("command \"greet\" needs the argument \"name\", a string");
    return true;
  }
  const auto& name = args["name"];
  if (!name.is_string()) {
    reply.error("command \"greet\": the argument \"name\" must be a string, not " +
                std::string(name.is_null() ? "null" : std::string("a ") + name.type_name()));
    return true;
  }
  reply.ok(greeting(name.get<std::string>()));
  return true;
}

}  // namespace mirelo::host
