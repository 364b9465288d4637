#include "social/install.hpp"
#include "social/members_store.hpp"

#include <memory>

#include "platform/render/ui.hpp"
#include "shell/ports.hpp"
#include "social/collaborators_section.hpp"
#include "social/social_section.hpp"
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
  port.clearIncomingBadge = [] { socialStore().clearSocialIncomingBadge(); };
  port.updatePresenceProfile = [](const shell::PresenceProfile& profile) {
    return socialStore().updatePresenceProfile(profile.username, profile.avatarUrl);
  };
  shell::registerArea("social")
      .social(std::move(port))
      .settingsSection({"social",
                        [](const shell::SettingsSectionContext& c) {
                          return ui::component(SocialSection, SocialSectionProps{c.colors, c.accentTheme});
                        }})
      .settingsSection({"colaboradores",
                        [](const shell::SettingsSectionContext& c) {
                          if (!c.projectId) return ui::Element();
                          return ui::component(CollaboratorsSection,
                                               CollaboratorsSectionProps{*c.projectId, c.colors, c.accentTheme});
                        }})
      .onSessionClear([] { projectMembersStore().clearMembers(); });
}

}  // namespace mirelo::social
