#pragma once
// The host's own commands: those not addressed to a service ("plugin:<service>|<command>").
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "service.hpp"

namespace mirelo::host {

// Answers true when it has replied (or will reply), false when it does not know the command.
using CommandHandler = std::function<bool(const std::string& command, const nlohmann::json& args, Reply& reply)>;

// Knows no command.
bool noCommandHandler(const std::string& command, const nlohmann::json& args, Reply& reply);

// Knows "greet" {name}.
bool greetHandler(const std::string& command, const nlohmann::json& args, Reply& reply);

std::string greeting(const std::string& name);

}  // namespace mirelo::host
