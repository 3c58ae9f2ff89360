#include "platform/ado/snapshot_scope.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ado/recordset.h"
#include "platform/ado/session_pool.h"
#include "tests/support/backend_test.h"

namespace kalvune::ado {
namespace {

using testing::BackendName;
using testing::BackendTest;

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

INSTANTIATE_TEST_SUITE_P(Providers, SnapshotScopeTest, testing::BothBackends(), BackendName);

}  // namespace
}  // namespace kalvune::ado
