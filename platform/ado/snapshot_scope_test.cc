#include "platform/ado/snapshot_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ado/command.h"
#include "platform/ado/provider_wrapper.h"
#include "platform/ado/recordset.h"
#include "platform/ado/session_pool.h"
#include "tests/support/backend_test.h"
#include "tests/support/raises_automation_error.h"

namespace kalvune::ado {
namespace {

using testing::BackendName;
using testing::BackendTest;
using testing::RaisesAutomationError;

class SnapshotScopeTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    // In SQLite's rollback journal a reader holds off every writer; in WAL mode a writer commits
    // while a reader keeps its snapshot, as PostgreSQL's do.
    if (!postgres()) Exec(u"PRAGMA journal_mode=WAL");
    SessionPool::Instance().Clear();
  }

  std::int32_t Users(const Ref<Connection>& connection) const {
    return ToInt32(connection->Execute(u"SELECT COUNT(*) AS FCount FROM t_User")
                       ->Fields()
                       ->Item(Variant(std::int32_t{0}))
                       ->Value());
  }

  // Writes on another thread, outside any scope: another session, committed at once.
  void WriteElsewhere(const Text& sql) const {
    std::thread([&] { Exec(sql); }).join();
  }

  std::int32_t UsersElsewhere() const {
    std::int32_t count = -1;
    std::thread([&] { count = Users(Open()); }).join();
    return count;
  }
};

TEST_P(SnapshotScopeTest, ACallReadsOneStateOfTheDatabase) {
  {
    SnapshotScope scope;
    EXPECT_EQ(Users(Open()), 0);
    WriteElsewhere(u"INSERT INTO t_User (FUserID, FName) VALUES (1, 'meanwhile')");
    EXPECT_EQ(UsersElsewhere(), 1) << "the writer committed";
    // Another connection of the call to the same database reads the same state.
    EXPECT_EQ(Users(Open()), 0);
  }
  EXPECT_EQ(Users(Open()), 1) << "the next call sees the write";
}

TEST_P(SnapshotScopeTest, AWriteInsideAScopeIsCommittedAtOnce) {
  SnapshotScope scope;
  const Ref<Connection> connection = Open();
  EXPECT_EQ(Users(connection), 0);
  connection->Execute(u"INSERT INTO t_User (FUserID, FName) VALUES (2, 'written')");
  EXPECT_EQ(UsersElsewhere(), 1);
  EXPECT_EQ(Users(connection), 1) << "the read after a write sees it";
}

TEST_P(SnapshotScopeTest, AWriteWhileACursorStillReadsEndsTheSnapshotAndTheCursorReadsOn) {
  Exec(u"INSERT INTO t_User (FUserID, FName) VALUES (1, 'one')");
  Exec(u"INSERT INTO t_User (FUserID, FName) VALUES (2, 'two')");
  SnapshotScope scope;
  const Ref<Recordset> rows =
      Open(adUseServer)->Execute(u"SELECT FUserID FROM t_User ORDER BY FUserID");
  EXPECT_EQ(rows->Fields()->Item(Variant(std::int32_t{0}))->Value(), Variant(std::int32_t{1}));
  Open()->Execute(u"INSERT INTO t_User (FUserID, FName) VALUES (3, 'three')");
  rows->MoveNext();
  EXPECT_EQ(rows->Fields()->Item(Variant(std::int32_t{0}))->Value(), Variant(std::int32_t{2}));
  EXPECT_EQ(UsersElsewhere(), 3);
}

TEST_P(SnapshotScopeTest, TheConnectionsOfACallShareOneSessionThatGoesBackToThePoolReset) {
  const PoolStatistics before = SessionPool::Instance().statistics();
  {
    SnapshotScope scope;
    const Ref<Connection> first = Open();
    Users(first);
    {
      SnapshotScope nested;  // joins the outer scope
      Users(Open());
    }
    first->Close();
    Users(Open());
  }
  const PoolStatistics after = SessionPool::Instance().statistics();
  EXPECT_EQ(after.connects - before.connects, 1);
  EXPECT_EQ(after.idle, 1);
  // Reset: autocommit again, so a write of the next holder is seen elsewhere.
  Exec(u"INSERT INTO t_User (FUserID, FName) VALUES (3, 'later')");
  EXPECT_EQ(UsersElsewhere(), 1);
}

// Whatever its form, a statement that only reads stays inside the call's snapshot.
TEST_P(SnapshotScopeTest, AReadOfAnyFormKeepsTheSnapshot) {
  const Text reads[] = {
      u"WITH n AS (SELECT COUNT(*) AS FCount FROM t_User) SELECT FCount FROM n",
      u"-- how many\nSELECT COUNT(*) AS FCount FROM t_User",
      u"/* how many */ SELECT COUNT(*) AS FCount FROM t_User",
      u"\r\n\tSELECT COUNT(*) AS FCount FROM t_User",
      u"SELECT COUNT(*) AS FCount FROM t_User WHERE FName <> 'INSERT INTO t_User'",
  };
  std::int32_t id = 0;
  for (const Text& read : reads) {
    SCOPED_TRACE(ToUtf8(read));
    SnapshotScope scope;
    const Ref<Connection> connection = Open();
    const std::int32_t before = Users(connection);
    WriteElsewhere(u"INSERT INTO t_User (FUserID, FName) VALUES (" + DecimalText(++id) +
                   u", 'meanwhile')");
    const Ref<Recordset> rows = connection->Execute(read);
    EXPECT_EQ(rows->Fields()->Item(Variant(std::int32_t{0}))->Value(), Variant(before));
    EXPECT_EQ(Users(connection), before) << "the read left the snapshot";
  }
}

// A failed statement does not take the call with it: the statements after it answer as they
// would in autocommit, from a fresh snapshot.
TEST_P(SnapshotScopeTest, AfterAFailedStatementTheCallGoesOnInAFreshSnapshot) {
  SnapshotScope scope;
  const Ref<Connection> connection = Open();
  EXPECT_EQ(Users(connection), 0);
  WriteElsewhere(u"INSERT INTO t_User (FUserID, FName) VALUES (1, 'meanwhile')");
  EXPECT_THAT([&] { connection->Execute(u"SELECT FMissing FROM t_User"); },
              RaisesAutomationError(kalvune::error::kProviderFailure, provider_name()));
  EXPECT_EQ(Users(connection), 1);
  EXPECT_EQ(Users(Open()), 1) << "another connection of the call shares the fresh snapshot";
  WriteElsewhere(u"INSERT INTO t_User (FUserID, FName) VALUES (2, 'later')");
  EXPECT_EQ(Users(connection), 1) << "and keeps it";
}

// A statement kept prepared by a pooled session follows a change of its table's shape.
TEST_P(SnapshotScopeTest, AKeptStatementFollowsASchemaChange) {
  const Text select_all = u"SELECT * FROM t_AcctGroup";
  Exec(u"INSERT INTO t_AcctGroup (FGroupID, FName) VALUES (1, 'Cash')");
  const auto columns = [&](bool scoped) {
    std::optional<SnapshotScope> scope;
    if (scoped) scope.emplace();
    const Ref<Recordset> rows = Open()->Execute(select_all);
    std::vector<Text> names;
    for (std::int32_t i = 0; i < rows->Fields()->Count(); ++i) {
      names.push_back(ToLower(rows->Fields()->Item(Variant(i))->Name()));
    }
    return names;
  };
  for (bool scoped : {false, true}) {
    SCOPED_TRACE(scoped ? "in a scope" : "without a scope");
    EXPECT_THAT(columns(scoped), ::testing::ElementsAre(u"fgroupid", u"fname"));
    RunSql("ALTER TABLE t_AcctGroup ADD COLUMN FNote VARCHAR(20);");
    EXPECT_THAT(columns(scoped), ::testing::ElementsAre(u"fgroupid", u"fname", u"fnote"));
    if (postgres()) {
      RunSql("ALTER TABLE t_AcctGroup ALTER COLUMN FName TYPE VARCHAR(120);");
      EXPECT_THAT(columns(scoped), ::testing::ElementsAre(u"fgroupid", u"fname", u"fnote"));
    }
    RunSql("ALTER TABLE t_AcctGroup DROP COLUMN FNote;");
  }
}

// Records every statement sent on the sessions connected while it is installed, and whether the
// session's read transaction was open when it was sent.
class ReadWatch {
 public:
  struct Sent {
    Text text;
    bool in_read;
  };

  ReadWatch()
      : sent_(std::make_shared<std::vector<Sent>>()),
        wrapping_([sent = sent_](std::shared_ptr<Provider> provider) {
          return std::make_shared<Watched>(std::move(provider), sent);
        }) {}

  const std::vector<Sent>& sent() const { return *sent_; }

 private:
  using Log = std::shared_ptr<std::vector<Sent>>;

  class WatchedSession : public SessionWrapper {
   public:
    WatchedSession(std::unique_ptr<Session> target, Log sent)
        : SessionWrapper(std::move(target)), sent_(std::move(sent)) {}
    StatementResult Execute(const StatementRequest& request) override {
      sent_->push_back({request.text, reading_});
      return SessionWrapper::Execute(request);
    }
    void BeginRead() override {
      SessionWrapper::BeginRead();
      reading_ = true;
    }
    void Commit() override {
      reading_ = false;
      SessionWrapper::Commit();
    }

   private:
    Log sent_;
    bool reading_ = false;
  };

  class Watched : public ProviderWrapper {
   public:
    Watched(std::shared_ptr<Provider> target, Log sent)
        : ProviderWrapper(std::move(target)), sent_(std::move(sent)) {}
    std::unique_ptr<Session> Connect(TextView connect_string, TextView user,
                                     TextView password) override {
      return std::make_unique<WatchedSession>(
          ProviderWrapper::Connect(connect_string, user, password), sent_);
    }

   private:
    Log sent_;
  };

  Log sent_;
  ScopedWrapping wrapping_;
};

// Every road from a connection to its session passes the call's snapshot: a statement of the
// connection, of a command, a recordset's own open with a server-side cursor read past the
// provider's properties, and a client-side one.
TEST_P(SnapshotScopeTest, EveryRoadToTheSessionRunsInsideTheReadSnapshot) {
  Exec(u"INSERT INTO t_User (FUserID, FName) VALUES (1, 'one')");
  Exec(u"INSERT INTO t_User (FUserID, FName) VALUES (2, 'two')");
  const ReadWatch watch;
  {
    SnapshotScope scope;
    const Ref<Connection> connection = Open(adUseServer);
    connection->Execute(u"SELECT FName FROM t_User WHERE FUserID = 1");

    const Ref<Command> command = New<Command>();
    command->set_active_connection(connection);
    command->set_command_text(u"SELECT FName FROM t_User WHERE FUserID = 2");
    command->Execute();

    const Ref<Recordset> streaming = New<Recordset>();
    streaming->Open(u"SELECT FUserID FROM t_User ORDER BY FUserID", Variant(connection));
    EXPECT_GT(connection->Properties()->Count(), 0);
    streaming->MoveNext();
    EXPECT_EQ(streaming->Fields()->Item(Variant(std::int32_t{0}))->Value(),
              Variant(std::int32_t{2}));

    const Ref<Connection> client = Open(adUseClient);
    EXPECT_EQ(client->Execute(u"SELECT FUserID FROM t_User")->RecordCount(), 2);
  }
  std::vector<Text> outside;
  for (const ReadWatch::Sent& sent : watch.sent()) {
    if (!sent.in_read) outside.push_back(sent.text);
  }
  EXPECT_EQ(watch.sent().size(), 4u);
  EXPECT_THAT(outside, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Providers, SnapshotScopeTest, testing::AllBackends(), BackendName);

class PostgresSnapshotTest : public SnapshotScopeTest {};

// A read that calls a function that writes is a write: committed at once, seen by others, and
// never failed by the snapshot's READ ONLY transaction.
TEST_P(PostgresSnapshotTest, ASelectOfAFunctionThatWritesIsCommittedAtOnce) {
  RunSql(
      "CREATE OR REPLACE FUNCTION kalvune_add_user(p_id integer) RETURNS integer LANGUAGE sql AS "
      "$$ INSERT INTO t_User (FUserID, FName) VALUES (p_id, 'by function') RETURNING FUserID $$;");
  SnapshotScope scope;
  const Ref<Connection> connection = Open();
  EXPECT_EQ(Users(connection), 0);
  const Ref<Recordset> added = connection->Execute(u"SELECT kalvune_add_user(7) AS FAdded");
  EXPECT_EQ(added->Fields()->Item(Variant(std::int32_t{0}))->Value(), Variant(std::int32_t{7}));
  EXPECT_EQ(UsersElsewhere(), 1) << "committed at once";
  EXPECT_EQ(Users(connection), 1) << "the next read sees it";
}

INSTANTIATE_TEST_SUITE_P(Providers, PostgresSnapshotTest, testing::PostgresBackends(), BackendName);

}  // namespace
}  // namespace kalvune::ado
