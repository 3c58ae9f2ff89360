// Wrappers around a provider and its sessions, for tests that watch or break the traffic of the
// data access layer, in the manner of LevelDB's EnvWrapper and SQLite's shim VFS.
//
// ProviderWrapper, SessionWrapper and RowStreamWrapper forward every call to the object they
// wrap; a test derives from them and overrides what it wants to see. A ScopedWrapping puts a
// wrapper in front of every provider of the registry for its life, as sqlite3_vfs_register puts
// a shim in front of the VFS it wraps: every session connected while it is installed is made by
// the wrapper (whose Connect wraps it), so every statement sent on such a session, every row
// read and every reset passes through it. Sessions connected before it was installed, and the
// sessions of the pool, are not its: the pool keeps the sessions of each provider object apart
// (Provider::serial), so an open under the wrapping connects anew. Wrappings installed together
// nest: the first installed sees everything first.
//
// Production code installs none, and nothing on the statement path asks whether one is there.
#pragma once

#include <functional>
#include <memory>

#include "platform/ado/provider.h"

namespace kalvune::ado {

class RowStreamWrapper : public RowStream {
 public:
  explicit RowStreamWrapper(std::unique_ptr<RowStream> target) : target_(std::move(target)) {}

  const Columns& columns() const override { return target_->columns(); }
  bool Next(std::vector<Variant>& row) override { return target_->Next(row); }

 private:
  std::unique_ptr<RowStream> target_;
};

class SessionWrapper : public Session {
 public:
  explicit SessionWrapper(std::unique_ptr<Session> target) : target_(std::move(target)) {}

  StatementResult Execute(const StatementRequest& request) override {
    return target_->Execute(request);
  }
  std::vector<std::pair<Text, Variant>> Properties() override { return target_->Properties(); }
  void Reset() override { target_->Reset(); }
  bool Alive() override { return target_->Alive(); }
  std::size_t MemoryUsed() const override { return target_->MemoryUsed(); }
  bool OnlyReads(const StatementRequest& request) override { return target_->OnlyReads(request); }
  void BeginRead() override { target_->BeginRead(); }
  void Commit() override { target_->Commit(); }
  bool RetryOutsideSnapshot() const override { return target_->RetryOutsideSnapshot(); }
  bool SendsReadsAhead() const override { return target_->SendsReadsAhead(); }
  void ExpectReads(ExpectedReads reads) override { target_->ExpectReads(std::move(reads)); }

 private:
  std::unique_ptr<Session> target_;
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

 private:
  std::shared_ptr<Provider> target_;
};

// Makes the wrapper to put in front of one provider of the registry.
using WrapProvider = std::function<std::shared_ptr<Provider>(std::shared_ptr<Provider>)>;

// Installs a wrapping for the life of the object. When it is removed, the pool's idle sessions
// are closed, so that sessions made under it do not linger after the test that made them.
class ScopedWrapping {
 public:
  explicit ScopedWrapping(WrapProvider wrap);
  ~ScopedWrapping();
  ScopedWrapping(const ScopedWrapping&) = delete;
  ScopedWrapping& operator=(const ScopedWrapping&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace kalvune::ado
