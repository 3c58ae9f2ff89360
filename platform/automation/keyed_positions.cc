/*
 * Finds positions by case-insensitive key. Below kIndexedFrom entries it scans the keys; from then
 * on it keeps a hash index.
 */
#include "platform/automation/keyed_positions.h"

namespace kalvune {

std::optional<std::size_t> KeyedPositions::Find(TextView key) const {
  if (indexed()) {
    const auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  for (std::size_t position = 0; position < keys_.size(); ++position) {
    // Positions without a key are skipped, and the first match wins.
    if (keys_[position] && EqualsIgnoreCase(*keys_[position], key)) return position;
  }
  return std::nullopt;
}

void KeyedPositions::Append(std::optional<Text> key) {
  keys_.push_back(std::move(key));
  // Reaching the threshold indexes every key at once; after that each new key is added on its own.
  if (keys_.size() == kIndexedFrom) {
    BuildIndex();
  } else if (indexed() && keys_.back()) {
    index_.emplace(*keys_.back(), keys_.size() - 1);
  }
}

void KeyedPositions::Erase(std::size_t position) {
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(position));
  // Positions after the erased one shift down, so the whole index is rebuilt; below the threshold
  // it is only cleared.
  BuildIndex();
}

void KeyedPositions::BuildIndex() {
  index_.clear();
  if (!indexed()) return;
  for (std::size_t position = 0; position < keys_.size(); ++position) {
    if (keys_[position]) index_.emplace(*keys_[position], position);
  }
}

}  // namespace kalvune
