/*
 * Checks the reads of one read transaction against the forecast sent to the session. Ran counts
 * the reads that match it in order. At the first read that does not match, it copies the matched
 * prefix, and every later read, into read_. Ended records that list.
 */
#include "platform/ado/read_forecaster.h"

#include <utility>

#include "platform/ado/read_forecasts.h"

namespace kalvune::ado {

void ReadForecaster::Began(Session& session, const StatementRequest& first) {
  active_ = session.SendsReadsAhead() && ReadForecasts::Instance().length() > 0;
  if (!active_) return;
  key_ = call_ + u'\0' + first.text;
  forecast_ = ReadForecasts::Instance().Find(key_, first);
  matched_ = 0;
  departed_ = false;
  read_.clear();
  if (forecast_) session.ExpectReads(forecast_);
}

void ReadForecaster::Ran(const StatementRequest& read) {
  if (!active_) return;
  if (!departed_) {
    if (forecast_ && matched_ < forecast_->size() && (*forecast_)[matched_].Matches(read)) {
      ++matched_;
      return;
    }
    departed_ = true;
    if (forecast_) read_.assign(forecast_->begin(), forecast_->begin() + matched_);
  }
  // Once read_ reaches the forecast length, further reads are dropped, so a recorded forecast is
  // never longer than Record would cut it anyway.
  if (read_.size() < ReadForecasts::Instance().length()) read_.push_back(ExpectedRead::Of(read));
}

void ReadForecaster::Ended(bool failed) {
  if (!std::exchange(active_, false)) return;
  if (failed) {
    read_.clear();
    forecast_.reset();
    return;
  }
  // A run that stops short records only the matched prefix. For example, 3 matching reads out of a
  // 6-read forecast record just those 3.
  if (!departed_ && forecast_) {
    if (matched_ == forecast_->size()) return;  // as forecast
    read_.assign(forecast_->begin(), forecast_->begin() + matched_);
  }
  ReadForecasts::Instance().Record(key_, std::move(read_));
  read_.clear();
  forecast_.reset();
}

}  // namespace kalvune::ado
