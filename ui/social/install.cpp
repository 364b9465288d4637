#include "social/install.hpp"

#include <memory>

#include "shell/ports.hpp"
#include "social/social_store.hpp"

namespace mirelo::social {

void installSocialArea() {
  shell::SocialPort port;
  port.initPresence = [](const std::string& userId, const shell::PresenceProfile& profile) {
    return socialStore().initPresence(userId, PresenceInfo{profile.username, profile.avatarUrl});
  };
  port.tearDownPresence = [] { socialStore().tearDownPresence(); };
  port.incomingBadge = [] { return socialStore().state().socialIncomingBadge; };
  port.subscribe = [](std::function<void()> changed) {
    return socialStore().subscribeSelected([](const SocialState& s) { return s.socialIncomingBadge; },
                                           [changed](bool) { changed(); });
  };
  shell::registerArea("social").social(std::move(port));
}

}  // namespace mirelo::social
