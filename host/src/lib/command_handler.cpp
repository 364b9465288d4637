#include "command_handler.hpp"

namespace mirelo::host {

bool noCommandHandler(const std::string&, const nlohmann::json&, Reply&) { return false; }

std::string greeting(const std::string& name) {
  return "Hello, " + name + "! You've been greeted from C++!";
}

bool greetHandler(const std::string& command, const nlohmann::json& args, Reply& reply) {
  if (command != "greet") return false;
  if (!args.is_object() || !args.contains("name")) {
    reply.error("invalid args `name` for command `greet`: command greet missing required key name");
    return true;
  }
  const auto& name = args["name"];
  if (!name.is_string()) {
    reply.error("invalid args `name` for command `greet`: expected a string, got " +
                std::string(name.type_name()));
    return true;
  }
  reply.ok(greeting(name.get<std::string>()));
  return true;
}

}  // namespace mirelo::host
