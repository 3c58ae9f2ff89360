// StatementCache: a session's prepared statements by their text, the least recently used given
// up first once the cache is full.
//
// A statement that is given up stays alive while a run still holds it (shared ownership) and is
// finalised with its last holder.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/automation/text.h"

namespace kalvune::ado {

template <class Statement>
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

  // The statement kept for `key`, now the most recently used; null when there is none.
  std::shared_ptr<Statement> Find(const Text& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
  }

  // Keeps `statement` for `key` (replacing what was kept for it), giving up the least recently
  // used statement when the cache is full.
  void Insert(const Text& key, std::shared_ptr<Statement> statement) {
    if (const auto found = index_.find(key); found != index_.end()) {
      entries_.erase(found->second);
      index_.erase(found);
    }
    if (entries_.size() >= capacity_ && !entries_.empty()) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    entries_.emplace_front(key, std::move(statement));
    index_.emplace(key, entries_.begin());
  }

  void Erase(const Text& key) {
    if (const auto found = index_.find(key); found != index_.end()) {
      entries_.erase(found->second);
      index_.erase(found);
    }
  }

  void Clear() {
    index_.clear();
    entries_.clear();
  }

  std::size_t size() const { return entries_.size(); }

 private:
  using Entry = std::pair<Text, std::shared_ptr<Statement>>;
  std::size_t capacity_;
  std::list<Entry> entries_;  // the most recently used first
  std::unordered_map<Text, typename std::list<Entry>::iterator> index_;
};

}  // namespace kalvune::ado
