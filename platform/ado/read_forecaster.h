// ReadForecaster: the part of a read snapshot (read_snapshot.h) that forecasts its reads, for a
// session that can send reads ahead (Session::SendsReadsAhead).
//
// At the first read of a read transaction it tells the session what the same call read on the
// same database the last time it began with that read (read_forecasts.h); it follows the reads
// that run, and when the transaction ends, keeps them as the next forecast. A call whose reads
// came as forecast records nothing: the forecast stands; nor does one that failed, whose reads
// were cut short.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/ado/provider.h"

namespace kalvune::ado {

class ReadForecaster {
 public:
  // `call`: names the call and the database, in any form that tells them apart from others.
  explicit ReadForecaster(Text call) : call_(std::move(call)) {}

  // A read transaction begins with `first`, before it runs.
  void Began(Session& session, const StatementRequest& first);
  // A read ran inside the transaction, the first included.
  void Ran(const StatementRequest& read);
  // The transaction ended; `failed`: after a failure, and what it read forecasts nothing.
  void Ended(bool failed);

 private:
  Text call_;
  bool active_ = false;      // the session sends reads ahead: this transaction is followed
  Text key_;                 // of this transaction's forecast
  ExpectedReads forecast_;   // told to the session; null when there was none
  std::size_t matched_ = 0;  // reads that ran as forecast, from the first on
  bool departed_ = false;    // a read came otherwise: `read_` holds them all
  std::vector<ExpectedRead> read_;
};

}  // namespace kalvune::ado
