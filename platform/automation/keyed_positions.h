// KeyedPositions: the keys of an ordered container, one per position (or none), found without
// regard to case.
//
// Most keyed containers are small (a request's properties, a page's named values): their keys
// are found by a scan, without hashing and without a second copy of each key. From kIndexedFrom
// positions on, a hash index keeps every look-up constant-time, so that a container of any size
// fills in linear time.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune {

class KeyedPositions {
 public:
  std::size_t size() const { return keys_.size(); }
  const std::optional<Text>& key(std::size_t position) const { return keys_[position]; }

  // The position whose key equals `key` without regard to case; none when there is none.
  std::optional<std::size_t> Find(TextView key) const;

  // Adds a position after the last one. The caller has made sure that the key is new.
  void Append(std::optional<Text> key);
  // Removes a position; the ones after it move down by one.
  void Erase(std::size_t position);
  void Reserve(std::size_t count) { keys_.reserve(count); }

 private:
  static constexpr std::size_t kIndexedFrom = 16;

  bool indexed() const { return keys_.size() >= kIndexedFrom; }
  void BuildIndex();

  std::vector<std::optional<Text>> keys_;
  std::unordered_map<Text, std::size_t, IgnoreCaseHash, IgnoreCaseEqual> index_;
};

}  // namespace kalvune
