// Wrappers around a provider and its sessions, for tests that watch or break the traffic of the
// data access layer, in the manner of LevelDB's EnvWrapper.
//
// ProviderWrapper, SessionWrapper and RowStreamWrapper forward every call to the object they
// wrap; a test derives from them and overrides what it wants to see. A Wrapping, installed for
// the life of a ScopedWrapping, makes them: the registry hands out its provider wrapper for each
// open, and every session a connection uses (fresh, pooled, or opened before the wrapping was
// installed) is reached through its session wrapper from the next statement on. Wrappings
// installed together nest: the first installed sees every open and statement first.
//
// Production code installs none: the statement path then costs one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/ado/provider.h"

namespace kalvune::ado {

class SessionWrapper : public Session {
 public:
  // `target` outlives the wrapper: it is the session of one connection's hold.
  explicit SessionWrapper(Session& target) : target_(target) {}

  StatementResult Execute(const StatementRequest& request) override {
    return target_.Execute(request);
  }
  std::vector<std::pair<Text, Variant>> Properties() override { return target_.Properties(); }
  void Reset() override { target_.Reset(); }
  bool Alive() override { return target_.Alive(); }
  void BeginSnapshot() override { target_.BeginSnapshot(); }
  void EndSnapshot() override { target_.EndSnapshot(); }

 protected:
  Session& target() { return target_; }

 private:
  Session& target_;
};

class RowStreamWrapper : public RowStream {
 public:
  explicit RowStreamWrapper(std::unique_ptr<RowStream> target) : target_(std::move(target)) {}

  const Columns& columns() const override { return target_->columns(); }
  bool Next(std::vector<Variant>& row) override { return target_->Next(row); }

 private:
  std::unique_ptr<RowStream> target_;
};

class ProviderWrapper : public Provider {
 public:
  explicit ProviderWrapper(std::shared_ptr<Provider> target) : target_(std::move(target)) {}

  const Text& name() const override { return target_->name(); }
  std::unique_ptr<Session> Connect(TextView connect_string, TextView user,
                                   TextView password) override {
    return target_->Connect(connect_string, user, password);
  }
  Text CanonicalConnectString(TextView connect_string) const override {
    return target_->CanonicalConnectString(connect_string);
  }
  PooledSession Open(TextView connect_string, TextView user, TextView password) override;

 private:
  std::shared_ptr<Provider> target_;
};

// What a test installs: the wrappers it puts around providers and sessions.
class Wrapping {
 public:
  virtual ~Wrapping() = default;
  // The provider for one open of a connection with `connect_string` (as the connection got it).
  virtual std::shared_ptr<Provider> WrapProvider(std::shared_ptr<Provider> provider,
                                                 TextView connect_string) = 0;
  virtual std::unique_ptr<Session> WrapSession(Session& session) = 0;
};

// Installs a wrapping for the life of the object.
class ScopedWrapping {
 public:
  explicit ScopedWrapping(Wrapping* wrapping);
  ~ScopedWrapping();
  ScopedWrapping(const ScopedWrapping&) = delete;
  ScopedWrapping& operator=(const ScopedWrapping&) = delete;

 private:
  Wrapping* wrapping_;
};

// For the layer itself.
namespace wrapping {

// Changes each time a wrapping is installed or removed; 0 while none ever was.
inline std::atomic<std::uint64_t> generation{0};

// `provider` inside every installed provider wrapper.
std::shared_ptr<Provider> WrapProvider(std::shared_ptr<Provider> provider, TextView connect_string);
// The wrappers of the installed wrappings around `session`, innermost first, and the generation
// they belong to.
std::vector<std::unique_ptr<Session>> WrapSession(Session& session, std::uint64_t& generation);

}  // namespace wrapping

}  // namespace kalvune::ado
