#pragma once
// Start-up of the interface, called once at the end of the entry point.
#include "platform/dom/dom.hpp"
#include "platform/router/router.hpp"

// In the browser: installs the page's environment, then starts the interface into #root.
void mireloMountApp();

namespace mirelo::shell {

// The start-up steps on the installed environment: the language, the backend client (which
// starts restoring the session), the persisted stores, the stored window preset, then the
// root rendered into `container`. Tests pass their own history.
void startInterface(dom::NodeId container, router::History* history = nullptr);
// Unmounts what startInterface rendered (tests).
void stopInterface();

}  // namespace mirelo::shell
