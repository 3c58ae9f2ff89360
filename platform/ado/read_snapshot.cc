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
    }
    return session.Execute(request);
  } catch (...) {
    const bool run_again = open_ && session.RetryOutsideSnapshot();
    EndAfterFailure(session);
    if (!run_again) throw;
  }
  return session.Execute(request);
}

void ReadSnapshot::End(Session& session) {
  if (!open_) return;
  open_ = false;
  session.Commit();
}

void ReadSnapshot::EndAfterFailure(Session& session) noexcept {
  try {
    End(session);
  } catch (...) {
  }
}

}  // namespace kalvune::ado
