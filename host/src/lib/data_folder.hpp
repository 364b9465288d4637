#pragma once
// The writer's data folder is private: manuscripts, password hashes, the session signing secret
// and the web view's session live there. Other local users get no access.
#include <string>
#include <vector>

#include "common/result.hpp"

namespace mirelo::host {

// Creates the folder (0700) when missing; with `database`, also the in-process server's database
// file (0600) before SQLite does, so its journal and shared-memory files take the same mode. An
// existing folder is tightened: the folder and every folder under it 0700, every file 0600.
// Answers the paths whose mode changed.
Result<std::vector<std::string>> secureDataFolder(const std::string& dataDir, bool database);

// secureDataFolder with one log line when it had to tighten anything.
Result<void> secureDataFolderLogged(const std::string& dataDir, bool database);

}  // namespace mirelo::host
