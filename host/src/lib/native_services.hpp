#pragma once
// Factories of the native services, in one place so start-up reads like its steps.
#include <memory>
#include <vector>

#include "service.hpp"

namespace mirelo::host::native {

// The six services of the service list. The updater comes from an empty builder: its
// endpoints, key and version reach it at setup() from the configuration.
std::unique_ptr<Service> updater();
std::unique_ptr<Service> dialog();
std::unique_ptr<Service> process();
std::unique_ptr<Service> shell();
std::unique_ptr<Service> opener();
std::unique_ptr<Service> fs();

// The framework's own services the interface calls (window, app getters, resources).
std::vector<std::unique_ptr<Service>> coreServices();

}  // namespace mirelo::host::native
