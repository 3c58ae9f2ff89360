// ReadForecasts: what each call read last time, kept for the process, so that its next run can
// send its reads to the database together (Session::ExpectReads).
//
//   ExpectedReads reads = ReadForecasts::Instance().Find(key, first);  // at a first read
//   ... the transaction runs; what it read, first read included:
//   ReadForecasts::Instance().Record(key, std::move(read));
//
// A forecast is the reads of one read transaction, in order, kept under a key that names the
// call and the database (ReadForecaster makes it) and the transaction's first read, whose
// parameters must match as well. A call that reads what it read last time, as a page shown
// again does, is then told all of it at its first read. Reads only: a forecast sent ahead has no
// effect on the database, so a wrong one costs only its work. At most `length` reads are kept
// per forecast (Options::reads_sent_ahead; 0 keeps none); past kLimit forecasts all are
// forgotten and learnt again as they come, as ShapeVerdicts does. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/ado/options.h"
#include "platform/ado/provider.h"

namespace kalvune::ado {

class ReadForecasts {
 public:
  static ReadForecasts& Instance();
  ReadForecasts();

  // The reads forecast for a transaction that begins with `first` under `key`, `first`
  // included; null when there is no forecast, or it began otherwise.
  ExpectedReads Find(const Text& key, const StatementRequest& first) const;
  // Keeps `reads` (at least the first) as the forecast under `key`, cut to the length.
  void Record(const Text& key, std::vector<ExpectedRead> reads);

  // The most reads a forecast keeps; Configure (options.h) hands it Options::reads_sent_ahead.
  void SetLength(std::size_t length) { length_.store(length, std::memory_order_relaxed); }
  std::size_t length() const { return length_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kLimit = 1024;

  mutable std::mutex mutex_;
  std::unordered_map<Text, ExpectedReads> forecasts_;
  std::atomic<std::size_t> length_;
};

}  // namespace kalvune::ado
