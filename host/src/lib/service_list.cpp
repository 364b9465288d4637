#include "service_list.hpp"

#include <algorithm>

namespace mirelo::host {

void ServiceList::add(std::unique_ptr<Service> service) {
  if (!service) return;
  const std::string name(service->name());
  std::erase_if(m_services, [&](const auto& s) { return s->name() == name; });
  m_services.push_back(std::move(service));
}

Service* ServiceList::find(std::string_view name) const {
  for (const auto& s : m_services)
    if (s->name() == name) return s.get();
  return nullptr;
}

std::vector<std::string> ServiceList::names() const {
  std::vector<std::string> out;
  for (const auto& s : m_services) out.emplace_back(s->name());
  return out;
}

}  // namespace mirelo::host
