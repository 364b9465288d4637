#pragma once
// The ordered native services of the application, at most one per name.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service.hpp"

namespace mirelo::host {

class ServiceList {
 public:
  // A service of the same name that is already listed is dropped first, so the newest one
  // takes its place at the end.
  void add(std::unique_ptr<Service> service);
  Service* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return m_services.size(); }
  auto begin() const { return m_services.begin(); }
  auto end() const { return m_services.end(); }

 private:
  std::vector<std::unique_ptr<Service>> m_services;
};

}  // namespace mirelo::host
