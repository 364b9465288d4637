#pragma once
// Plugs the social area into the shell: presence and the waiting-request mark.
namespace mirelo::social {
void installSocialArea();
}
