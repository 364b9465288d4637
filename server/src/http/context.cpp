#include "http/context.hpp"

namespace mirelo::server {

void Hooks::onChange(ChangeSink sink) {
  std::lock_guard lock(m_mutex);
  m_change.push_back(std::move(sink));
}

void Hooks::onProjectDeleted(ProjectDeletedSink sink) {
  std::lock_guard lock(m_mutex);
  m_projectDeleted.push_back(std::move(sink));
}

void Hooks::onStop(std::function<void()> fn) {
  std::lock_guard lock(m_mutex);
  m_stop.push_back(std::move(fn));
}

void Hooks::emitChange(const Change& change) const {
  std::vector<ChangeSink> sinks;
  {
    std::lock_guard lock(m_mutex);
    sinks = m_change;
  }
  for (const auto& sink : sinks) sink(change);
}

void Hooks::emitProjectDeleted(const std::string& projectId) const {
  std::vector<ProjectDeletedSink> sinks;
  {
    std::lock_guard lock(m_mutex);
    sinks = m_projectDeleted;
  }
  for (const auto& sink : sinks) sink(projectId);
}

void Hooks::runStop() const {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(m_mutex);
    fns = m_stop;
  }
  for (const auto& fn : fns) fn();
}

}  // namespace mirelo::server
