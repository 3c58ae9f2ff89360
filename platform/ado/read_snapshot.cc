/*
 * Applies the snapshot rule one statement at a time. A read opens the transaction when it is
 * needed and tells the forecaster; a write commits first; and a failure ends the transaction.
 */
#include "platform/ado/read_snapshot.h"

namespace kalvune::ado {

StatementResult ReadSnapshot::Execute(Session& session, const StatementRequest& request) {
  try {
    if (!session.OnlyReads(request)) {
      End(session);
      return session.Execute(request);
    }
    if (!open_) {
      session.BeginRead();
      open_ = true;
      forecaster_.Began(session, request);
    }
    StatementResult result = session.Execute(request);
    forecaster_.Ran(request);
    return result;
  } catch (...) {
    // This is read before EndAfterFailure clears open_, so only a read that failed inside an open
    // transaction runs again.
    const bool run_again = open_ && session.RetryOutsideSnapshot();
    EndAfterFailure(session);
    if (!run_again) throw;
  }
  return session.Execute(request);
}

void ReadSnapshot::End(Session& session) { End(session, false); }

void ReadSnapshot::End(Session& session, bool failed) {
  if (!open_) return;
  open_ = false;
  forecaster_.Ended(failed);
  session.Commit();
}

void ReadSnapshot::EndAfterFailure(Session& session) noexcept {
  try {
    End(session, true);
  } catch (...) {
  }
}

}  // namespace kalvune::ado
