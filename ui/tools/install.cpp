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
  auto& ports = shell::shellPorts();
  ports.pomodoro.isRunning = [] { return pomodoroStore().state().isRunning; };
  ports.pomodoro.tick = [] { pomodoroStore().tick(); };
  ports.pomodoro.resetStore = [] { pomodoroStore().resetStore(); };
  ports.pomodoro.fetchModes = [](const std::string& userId) { return pomodoroStore().fetchModes(userId); };
  ports.pomodoro.fetchInitialState = [](const std::string& userId) { return pomodoroStore().fetchInitialState(userId); };
  ports.pomodoro.dismissSessionEndToast = [] { pomodoroStore().dismissSessionEndToast(); };
  ports.sessionStores.clearHeightComparator = [] { comparator::heightComparatorStore().clear(); };

  auto& screens = ports.screens;
  screens.pomodoro = [](const shell::PomodoroViewProps& p) {
    return ui::component(pomodoro::PomodoroView, pomodoro::PomodoroViewProps{p.userId});
  };
  screens.heightComparator = [](const shell::HeightComparatorViewProps& p) {
    return ui::component(comparator::HeightComparatorView, comparator::HeightComparatorViewProps{p.session, p.projectId});
  };
  screens.nameGenerator = [] { return ui::component(names::NameGeneratorView); };
  screens.pomodoroSessionEndBadge = [](const shell::PomodoroSessionEndBadgeProps& p) {
    return ui::memo(pomodoro::PomodoroSessionEndBadge, pomodoro::PomodoroSessionEndBadgeProps{p.placement});
  };
  screens.topBarPomodoroCountdown = [](const shell::TopBarPomodoroCountdownProps& p) {
    return ui::memo(pomodoro::TopBarPomodoroCountdown, pomodoro::TopBarPomodoroCountdownProps{p.activeTab});
  };
}

}  // namespace mirelo::tools
