#pragma once
// The settings dialog's "colaboradores" section: the owner invites friends to the project as
// readers or editors, changes a member's role and removes members.
#include <string>
#include <vector>

#include "platform/render/element.hpp"
#include "shell/ports.hpp"
#include "social/members_store.hpp"
#include "social/social_store.hpp"

namespace mirelo::social {

struct CollaboratorsSectionProps {
  std::string projectId;
  shell::SettingsColors c;
  bool isAccentTheme = false;
  bool operator==(const CollaboratorsSectionProps&) const = default;
};

ui::Element CollaboratorsSection(const CollaboratorsSectionProps& props);

// The accepted friends' profiles, leaving out the writer and the members, in name order
// (ignoring case and accents; the id stands in for a missing name).
std::vector<ProfileRow> invitableFriends(const std::vector<Friendship>& friendships,
                                         const std::vector<ProjectMember>& members, const std::string& ownUserId);

// Where the friend list opens under its button, inside a window of the given size.
struct PickerPlacement {
  double top = 0, left = 0, width = 0, maxHeight = 0;
  bool operator==(const PickerPlacement&) const = default;
};
PickerPlacement pickerPlacement(double buttonLeft, double buttonBottom, double buttonWidth, double windowWidth,
                                double windowHeight);

}  // namespace mirelo::social
