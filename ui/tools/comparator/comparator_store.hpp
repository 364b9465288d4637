#pragma once
// The height comparator's characters of the open project (table comparator_characters).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/store/store.hpp"

namespace mirelo::tools::comparator {

using Json = nlohmann::json;

struct ComparatorCharacter {
  std::string id;
  std::string project_id;
  std::string user_id;
  std::string name;
  double height = 0;  // 0 when the stored value is not a number
  std::string color;
  std::string gender;
  std::string created_at;
  std::string updated_at;
  bool operator==(const ComparatorCharacter&) const = default;
};
ComparatorCharacter toComparatorCharacter(const Json& row);

struct HeightComparatorState {
  std::vector<ComparatorCharacter> characters;
  bool isLoading = false;
  bool operator==(const HeightComparatorState&) const = default;
};

struct CharacterInput {
  std::string project_id;
  std::string user_id;
  std::string name;
  double height = 0;
  std::string color;
  std::string gender;
};

struct CharacterPatch {
  std::optional<std::string> name;
  std::optional<double> height;
  std::optional<std::string> color;
  std::optional<std::string> gender;
};

class HeightComparatorStore : public store::Store<HeightComparatorState> {
 public:
  // Only the answer for the project asked last counts; a failed load of another project than
  // the one listed empties the list.
  async::Future<void> fetchCharacters(std::string projectId);
  // Settle with the backend's refusal, so the form can keep what the writer typed.
  async::Future<Result<void>> addCharacter(CharacterInput row);
  async::Future<Result<void>> updateCharacter(std::string id, CharacterPatch patch);
  async::Future<Result<void>> deleteCharacter(std::string id);
  void clear();

 private:
  std::uint64_t m_generation = 0;
  std::string m_lastAsked;
  std::string m_listed;  // the project the list belongs to
};

HeightComparatorStore& heightComparatorStore();

}  // namespace mirelo::tools::comparator
