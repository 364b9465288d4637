/*
 * Registers the tools area with the shell in a single chain: the pomodoro port, a step for when
 * the session is cleared, three workspace tabs and two pomodoro indicators. The shell reaches the
 * tools through the callbacks handed over here; each looks up its store or builds its component
 * when called, and none captures anything.
 */
#include "tools/install.hpp"

#include "platform/render/element.hpp"
#include "shell/ports.hpp"
#include "tools/comparator/comparator_store.hpp"
#include "tools/comparator/comparator_view.hpp"
#include "tools/names/name_generator_view.hpp"
#include "tools/pomodoro/pomodoro_store.hpp"
#include "tools/pomodoro/pomodoro_view.hpp"

namespace mirelo::tools {

void installToolsArea() {
  using pomodoro::pomodoroStore;
  // The port has to be complete before the chain starts, as it is moved into the registration and
  // not used afterwards.
  shell::PomodoroPort port;
  port.isRunning = [] { return pomodoroStore().state().isRunning; };
  port.tick = [] { pomodoroStore().tick(); };
  port.resetStore = [] { pomodoroStore().resetStore(); };
  port.fetchModes = [](const std::string& userId) { return pomodoroStore().fetchModes(userId); };
  port.fetchInitialState = [](const std::string& userId) { return pomodoroStore().fetchInitialState(userId); };
  port.dismissSessionEndToast = [] { pomodoroStore().dismissSessionEndToast(); };

  shell::registerArea("tools")
      .pomodoro(std::move(port))
      .onSessionClear(shell::SessionClearStep::HeightComparator, [] { comparator::heightComparatorStore().clear(); })
      .workspaceTab(shell::WorkspaceTab::Pomodoro,
                    [](const shell::WorkspaceContext& c) {
                      return ui::component(pomodoro::PomodoroView, pomodoro::PomodoroViewProps{c.userId});
                    })
      .workspaceTab(shell::WorkspaceTab::HeightComparator,
                    [](const shell::WorkspaceContext& c) {
                      // The view gets just the session and project id, the two values its props
                      // compare, so other changes in the context don't make the props differ.
                      return ui::component(comparator::HeightComparatorView,
                                           comparator::HeightComparatorViewProps{c.session, c.projectId});
                    })
      .workspaceTab(shell::WorkspaceTab::NameGenerator,
                    [](const shell::WorkspaceContext&) { return ui::component(names::NameGeneratorView); })
      .sessionEndBadge([](const shell::PomodoroSessionEndBadgeProps& p) {
        return ui::memo(pomodoro::PomodoroSessionEndBadge, pomodoro::PomodoroSessionEndBadgeProps{p.placement});
      })
      .topBarCountdown([](const shell::TopBarPomodoroCountdownProps& p) {
        return ui::memo(pomodoro::TopBarPomodoroCountdown,
                        pomodoro::TopBarPomodoroCountdownProps{std::string(shell::tabName(p.activeTab))});
      });
}

}  // namespace mirelo::tools
