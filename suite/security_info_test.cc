/*
 * Runs SecurityInfo through its ProgID on SQLite and on PostgreSQL. Before each test, t_User is
 * refilled with three users whose FAdministrator is 1, 0 and -1. Props puts the backend's connect
 * string in front of the properties each case supplies, so the service reads the user from the
 * same database the fixture filled.
 */
#include "suite/security_info.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "tests/support/backend.h"
#include "tests/support/postgres_server.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/test_databases.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune::suite {
namespace {

using testing::Backend;

class SecurityInfoTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    const std::string users =
        "DELETE FROM t_User;"
        "INSERT INTO t_User(FUserID, FName, FAdministrator) VALUES (1, 'Admin', 1);"
        "INSERT INTO t_User(FUserID, FName, FAdministrator) VALUES (2, 'Clerk', 0);"
        "INSERT INTO t_User(FUserID, FName, FAdministrator) VALUES (3, 'Auditor', -1);";
    if (GetParam() == Backend::kPostgres) {
      // A PostgreSQL instance is skipped when no server is available.
      KALVUNE_REQUIRE_POSTGRES();
      const testing::PostgresServer* server = testing::PostgresEnvironment::Server();
      server->RunSql(users);
      connect_string_ = server->OdbcConnectString();
    } else {
      sqlite_ = std::make_unique<testing::TempSqliteDatabase>();
      sqlite_->RunSql(users);
      connect_string_ = sqlite_->ConnectString();
    }
    RegisterSecurityInfo();
    security_ = com::CreateObject(u"Oskrun.SecurityInfo");
  }

  Text Props(TextView rest) const {
    return u"ConnectString={" + connect_string_ + u"};" + Text(rest);
  }

  Variant Ask(TextView question, TextView props) const {
    return CallMember(security_, question, {Variant(Text(props))});
  }

  std::unique_ptr<testing::TempSqliteDatabase> sqlite_;
  Text connect_string_;
  Ref<Object> security_;
};

TEST_P(SecurityInfoTest, CurrentUserIDIsThePropertyStringsUserID) {
  EXPECT_EQ(Ask(u"GetCurrentUserID", Props(u"UserID= 42 ;Language=CHS")),
            Variant(std::int32_t{42}));
  EXPECT_EQ(Ask(u"GetCurrentUserID", u"userid=7"), Variant(std::int32_t{7}));
}

TEST_P(SecurityInfoTest, AdministratorFlagComesFromTheUserTable) {
  struct Case {
    const char16_t* rest;
    bool admin;
  };
  const std::vector<Case> cases = {
      {u"UserID=1", true},
      {u"UserID=2", false},
      {u"UserID=3", true},
      {u"UserID=99", false},
      // Nothing that the caller writes into the string besides the user grants the right.
      {u"UserID=2;IsAdministrator=True;FAdministrator=1;Admin=1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ask(u"IsAdministrator", Props(c.rest)), Variant(c.admin)) << ToUtf8(c.rest);
  }
}

TEST_P(SecurityInfoTest, RejectsUserIDsThatAreNoNumberAndMissingProperties) {
  struct Case {
    const char16_t* props;
    std::int32_t number;
  };
  const std::vector<Case> cases = {
      {u"UserID=2 or 1=1", error::kTypeMismatch},
      {u"UserID=1;--", 0},
      {u"Language=CHS", error::kInvalidArgument},
      {u"UserID=99999999999", error::kOverflow},
  };
  for (const Case& c : cases) {
    const auto ask = [&] { Ask(u"IsAdministrator", Props(c.props)); };
    if (c.number == 0) {
      EXPECT_NO_THROW(ask()) << ToUtf8(c.props);
    } else {
      EXPECT_THAT(ask, RaisesAutomationError(c.number)) << ToUtf8(c.props);
    }
  }
  // Without Props the string has no ConnectString, so this call raises even though its UserID is
  // valid.
  EXPECT_THAT([&] { Ask(u"IsAdministrator", u"UserID=1"); },
              RaisesAutomationError(error::kInvalidArgument));
}

// Every test runs once per backend, and the instance takes the backend's name.
INSTANTIATE_TEST_SUITE_P(Backends, SecurityInfoTest, testing::BothBackends(), testing::BackendName);

}  // namespace
}  // namespace kalvune::suite
