#include "blueprint/merge.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "blueprint/frames.hpp"

namespace mirelo::blueprint {
namespace {

template <typename T>
T stored(T item) {
  item.selected = false;
  if constexpr (requires { item.dragging; }) item.dragging = false;
  return item;
}

template <typename T>
std::map<std::string, const T*> byId(const std::vector<T>& items) {
  std::map<std::string, const T*> out;
  for (const T& i : items) out.emplace(i.id, &i);
  return out;
}

template <typename T>
std::vector<T> mergeById(const std::vector<T>& base, const std::vector<T>& mine, const std::vector<T>& theirs) {
  const auto baseIds = byId(base), mineIds = byId(mine);
  auto changedByMe = [&](const T& m) {
    auto b = baseIds.find(m.id);
    return b == baseIds.end() || !(stored(*b->second) == stored(m));
  };
  std::vector<T> out;
  std::set<std::string> placed;
  // In the record's order: theirs, unless this board changed or removed the item.
  for (const T& t : theirs) {
    if (!placed.insert(t.id).second) continue;
    auto m = mineIds.find(t.id);
    if (m == mineIds.end()) {
      if (!baseIds.count(t.id)) out.push_back(t);  // added by them; else removed by me
      continue;
    }
    if (changedByMe(*m->second)) {
      out.push_back(*m->second);
    } else {
      T kept = t;
      kept.selected = m->second->selected;  // what this board has selected stays selected
      out.push_back(std::move(kept));
    }
  }
  // Then what this board added, and what it changed that they removed.
  for (const T& m : mine) {
    if (!placed.insert(m.id).second) continue;
    if (changedByMe(m)) out.push_back(m);
  }
  return out;
}

}  // namespace

BoardRecord mergeBoards(const BoardRecord& base, const BoardRecord& mine, const BoardRecord& theirs) {
  std::vector<BlueprintNode> nodes = mergeById(base.nodes, mine.nodes, theirs.nodes);
  std::set<std::string> ids;
  for (const auto& n : nodes) ids.insert(n.id);
  // A frame one side removed while the other put a node in it: the node stays where it was seen.
  for (auto& n : nodes) {
    if (n.parentNode.empty() || ids.count(n.parentNode)) continue;
    for (const auto* list : {&mine.nodes, &theirs.nodes, &base.nodes}) {
      auto parent =
          std::find_if(list->begin(), list->end(), [&](const BlueprintNode& p) { return p.id == n.parentNode; });
      if (parent == list->end()) continue;
      canvas::Point at = nodeAbsolutePosition(*list, *parent);
      n.position = {at.x + n.position.x, at.y + n.position.y};
      break;
    }
    n.parentNode.clear();
  }
  std::vector<BlueprintEdge> edges;
  for (auto& e : mergeById(base.edges, mine.edges, theirs.edges))
    if (ids.count(e.source) && ids.count(e.target)) edges.push_back(std::move(e));
  return {sortNodesByDepth(std::move(nodes)), std::move(edges)};
}

}  // namespace mirelo::blueprint
