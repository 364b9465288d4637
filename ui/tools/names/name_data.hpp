#pragma once
// The word lists of the name generator, compiled in from names/data/*.json.
#include <span>
#include <string_view>

namespace mirelo::tools::names {

struct DataFile {
  std::string_view name;  // the file's name without ".json"
  std::string_view json;
};

std::span<const DataFile> nameDataFiles();

}  // namespace mirelo::tools::names
