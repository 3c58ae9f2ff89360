#include "platform/ado/read_snapshot.h"

namespace kalvune::ado {

StatementResult ReadSnapshot::Execute(const StatementRequest& request) {
  try {
    if (!session_.OnlyReads(request)) {
      End();
      return session_.Execute(request);
    }
    if (!open_) {
      session_.BeginRead();
      open_ = true;
    }
    return session_.Execute(request);
  } catch (...) {
    const bool run_again = open_ && session_.RetryOutsideSnapshot();
    EndAfterFailure();
    if (!run_again) throw;
  }
  return session_.Execute(request);
}

void ReadSnapshot::End() {
  if (!open_) return;
  open_ = false;
  session_.Commit();
}

void ReadSnapshot::EndAfterFailure() noexcept {
  try {
    End();
  } catch (...) {
  }
}

}  // namespace kalvune::ado
