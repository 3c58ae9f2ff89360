/*
 * Checks on both backends that a statement whose command sets a timeout of 0 and waits on a lock
 * held elsewhere fails at a 300 ms ceiling with a provider error, and that its connection then
 * runs the same update. SetUp seeds the row to be locked and sets the ceiling through
 * ScopedOptions, and TearDown ends that scope.
 */
#include "platform/ado/statement_ceiling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

#include "platform/ado/command.h"
#include "platform/ado/recordset.h"
#include "tests/support/backend_test.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/scoped_options.h"

namespace kalvune::ado {
namespace {

using testing::BackendName;
using testing::BackendTest;
using testing::ContainsText;
using ::testing::ElementsAre;
using testing::RaisesAutomationError;

// A statement whose command sets no timeout ends at the ceiling, when another connection holds
// the lock it waits for, and its session serves again afterwards.
class StatementCeilingTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // A skipped backend gets neither the row nor the ceiling.
    if (IsSkipped()) return;
    Exec(u"INSERT INTO t_User (FUserID, FName) VALUES (1, 'locked')");
    ceiling_.emplace(
        [](Options& options) { options.statement_ceiling = std::chrono::milliseconds(300); });
  }
  // Ending the scope here keeps the 300 ms ceiling from reaching later tests.
  void TearDown() override { ceiling_.reset(); }

 private:
  std::optional<testing::ScopedOptions> ceiling_;
};

TEST_P(StatementCeilingTest, AStatementWaitingForALockEndsAtTheCeiling) {
  Ref<Connection> holder = Open();
  sqlite3* exclusive = nullptr;
  if (postgres()) {
    // The open transaction's FOR UPDATE keeps row 1 locked while holder's transaction stays open.
    holder->Execute(u"BEGIN");
    holder->Execute(u"SELECT FUserID FROM t_User WHERE FUserID = 1 FOR UPDATE");
  } else {
    // Another connection, outside the layer, holds the whole file.
    ASSERT_EQ(
        sqlite3_open(ToUtf8(connect_string().substr(connect_string().find(u"=", 10) + 1)).c_str(),
                     &exclusive),
        SQLITE_OK);
    // BEGIN EXCLUSIVE takes the file's lock at once, so the waiter's UPDATE can only wait on it.
    ASSERT_EQ(sqlite3_exec(exclusive, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  Ref<Connection> waiter = Open();
  // A timeout of 0 means no limit, so the statement runs under the 300 ms ceiling instead.
  waiter->set_command_timeout(0);
  EXPECT_THAT([&] { waiter->Execute(u"UPDATE t_User SET FName = 'waited' WHERE FUserID = 1"); },
              RaisesAutomationError(kalvune::error::kProviderFailure, provider_name(),
                                    ContainsText(postgres() ? u"ran longer than its limit of 300 ms"
                                                            : u"limit of 300 ms")));

  // The SQLite lock is rolled back and the holder dropped before the waiter runs again, so the
  // same UPDATE can now succeed on its session.
  if (exclusive) {
    sqlite3_exec(exclusive, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(exclusive);
  }
  holder.reset();
  // The session serves the next statement.
  waiter->Execute(u"UPDATE t_User SET FName = 'waited' WHERE FUserID = 1");
  EXPECT_THAT(Rows(u"SELECT FName FROM t_User WHERE FUserID = 1"), ElementsAre(u"waited"));
}

INSTANTIATE_TEST_SUITE_P(Providers, StatementCeilingTest, testing::BothBackends(), BackendName);

}  // namespace
}  // namespace kalvune::ado
