#pragma once
// Random identifiers for rows the client names itself.
#include <string>

namespace mirelo {

// A version-4 UUID ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower-case) from the page's
// cryptographic random source (crypto.getRandomValues); natively from the system's.
std::string randomUuidV4();

}  // namespace mirelo
