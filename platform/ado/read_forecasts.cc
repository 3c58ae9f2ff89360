/*
 * Keeps one forecast per key for the whole process, as a shared, immutable vector behind a mutex.
 * Find copies the pointer under the lock, and Record trims the reads to the current length before
 * storing them.
 */
#include "platform/ado/read_forecasts.h"

#include <memory>
#include <utility>

namespace kalvune::ado {

ReadForecasts& ReadForecasts::Instance() {
  static ReadForecasts* forecasts = new ReadForecasts;
  return *forecasts;
}

ReadForecasts::ReadForecasts()
    : length_(static_cast<std::size_t>(SanitizeOptions(Options()).reads_sent_ahead)) {}

ExpectedReads ReadForecasts::Find(const Text& key, const StatementRequest& first) const {
  ExpectedReads reads;
  {
    std::lock_guard lock(mutex_);
    const auto found = forecasts_.find(key);
    if (found == forecasts_.end()) return nullptr;
    reads = found->second;
  }
  // The first read is compared outside the lock; the copied shared pointer keeps the vector alive.
  // Record never stores an empty vector, so front() exists.
  return reads->front().Matches(first) ? reads : nullptr;
}

void ReadForecasts::Record(const Text& key, std::vector<ExpectedRead> reads) {
  if (reads.empty() || length() == 0) return;
  if (reads.size() > length()) reads.resize(length());
  auto forecast = std::make_shared<const std::vector<ExpectedRead>>(std::move(reads));
  std::lock_guard lock(mutex_);
  if (forecasts_.size() >= kLimit) forecasts_.clear();
  forecasts_.insert_or_assign(key, std::move(forecast));
}

}  // namespace kalvune::ado
