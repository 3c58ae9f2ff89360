/*
 * Holds the process's map from shape to verdict behind one mutex: Find returns empty for an
 * unknown shape, and Record overwrites a verdict, emptying the whole map once it holds kLimit
 * entries.
 */
#include "platform/ado/shape_verdicts.h"

namespace kalvune::ado {

ShapeVerdicts& ShapeVerdicts::Instance() {
  static ShapeVerdicts* verdicts = new ShapeVerdicts;
  return *verdicts;
}

std::optional<bool> ShapeVerdicts::Find(const Text& shape) const {
  std::lock_guard lock(mutex_);
  const auto found = verdicts_.find(shape);
  if (found == verdicts_.end()) return std::nullopt;
  return found->second;
}

void ShapeVerdicts::Record(const Text& shape, bool serves) {
  std::lock_guard lock(mutex_);
  if (verdicts_.size() >= kLimit) verdicts_.clear();
  verdicts_.insert_or_assign(shape, serves);
}

}  // namespace kalvune::ado
