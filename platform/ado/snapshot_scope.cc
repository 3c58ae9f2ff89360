#include "platform/ado/snapshot_scope.h"

#include "platform/ado/session_pool.h"

namespace kalvune::ado {

namespace {

thread_local SnapshotScope* current = nullptr;

}  // namespace

SnapshotScope::SnapshotScope(TextView call) : outer_(current), call_(call) {
  if (!outer_) current = this;
}

SnapshotScope::~SnapshotScope() {
  if (outer_) return;
  current = nullptr;
  for (Held& held : sessions_) {
    try {
      held.session->End();
    } catch (...) {
      held.session->MarkBroken();
    }
  }
  // A connection that outlives the call keeps its session until it lets go; the pool gets the
  // others back now.
  sessions_.clear();
}

SnapshotScope* SnapshotScope::Current() { return current; }

std::shared_ptr<SessionHold> SnapshotScope::Borrow(Provider& provider, TextView connect_string,
                                                   TextView user, TextView password) {
  const auto same_credentials = [&](const Held& held) {
    return held.provider == &provider && held.user == user && held.password == password;
  };
  // A call mostly repeats one spelling: it is matched before the canonical form is made.
  for (const Held& held : sessions_) {
    if (same_credentials(held) && held.given == connect_string) return held.session;
  }
  Text canonical = provider.CanonicalConnectString(connect_string);
  for (const Held& held : sessions_) {
    if (same_credentials(held) && held.canonical == canonical) return held.session;
  }
  // The database as the pool tells it apart, less the password.
  Text forecast = call_ + u'\0' + provider.name() +
                  u'\0' + canonical + u'\0' + Text(user);
  auto session = std::make_shared<SnapshotSession>(
      SessionPool::Instance().Acquire(provider, connect_string, user, password),
      std::move(forecast));
  sessions_.push_back(Held{&provider, Text(connect_string), std::move(canonical), Text(user),
                           Text(password), session});
  return session;
}

std::shared_ptr<SessionHold> OpenSession(Provider& provider, TextView connect_string, TextView user,
                                         TextView password) {
  if (SnapshotScope* scope = SnapshotScope::Current()) {
    return scope->Borrow(provider, connect_string, user, password);
  }
  return std::make_shared<PoolLease>(
      SessionPool::Instance().Acquire(provider, connect_string, user, password));
}

}  // namespace kalvune::ado
