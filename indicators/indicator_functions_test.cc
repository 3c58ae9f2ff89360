// The indicator services called as plain functions on a request context, without the public
// classes: what each reads, what it answers and what it leaves in the context.
#include <gtest/gtest.h>

#include "indicators/group_rows.h"
#include "tests/support/indicator_test_database.h"
#include "indicators/stored_indicator_rows.h"
#include "indicators/user_groups.h"
#include "platform/automation/error.h"
#include "platform/complus/object_context.h"
#include "suite/report_rights.h"

namespace kalvune {
namespace {

using testing::Backend;
using testing::IndicatorTestDatabase;

// Each test gets a fresh SQLite test database, a scoped object context for the completion calls
// and an unbuilt RequestContext. Members are built in declaration order.
class IndicatorFunctionsTest : public ::testing::Test {
 protected:
  // Registers the rights component, which RenderStoredIndicatorRows creates through the class
  // registry.
  void SetUp() override { suite::RegisterReportRights(); }

  std::unique_ptr<IndicatorTestDatabase> database_ = IndicatorTestDatabase::Open(Backend::kSqlite);
  complus::ScopedObjectContext host_;
  RequestContext context_;
};

TEST_F(IndicatorFunctionsTest, ListUserGroupsReadsTheGroupsOfStyle4And5AndBuildsTheContext) {
  const std::vector<IndicatorGroup> groups = ListUserGroups(context_, database_->Dsn(u"ENG"), 1);
  std::vector<std::int32_t> ids;
  for (const IndicatorGroup& group : groups) ids.push_back(group.id);
  // The expected ids and their order come from the rows of the test database. ListUserGroups keeps
  // the database's order.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 5}));
  EXPECT_EQ(groups[0].name, u"Gross profit");
  EXPECT_EQ(groups[0].formula, u"ZB(\"Revenue\")-ZB(\"Cost\")");
  // A null Fdescription is read through TextOrEmpty.
  EXPECT_EQ(groups[1].description, u"") << "a null description reads as the empty text";
  EXPECT_EQ(groups[2].style, 5);
  // The language "ENG" passed in the Dsn shows that OpenContext ran.
  EXPECT_EQ(context_.RequestLanguage(), u"ENG");
}

TEST_F(IndicatorFunctionsTest, RenderUserGroupRowsAnswersACheckFailureEscapedAndClearsTheError) {
  // -1 fails CheckUserID. The message "UserID < 0" comes back with its < escaped, and afterwards
  // Err() holds number 0.
  EXPECT_EQ(RenderUserGroupRows(context_, database_->Dsn(), -1), Variant(u"UserID &lt; 0"));
  EXPECT_EQ(Err().number(), 0);
  // CheckUserID raises before OpenContext, so no parser exists.
  EXPECT_FALSE(context_.RequestParser()) << "the check fails before the context is built";
}

TEST_F(IndicatorFunctionsTest, RenderStoredIndicatorRowsOnlyForAGrantedUser) {
  // The second argument of Dsn decides the rights answer in the test database. A refusal gives
  // only the empty row.
  const Text refused = RenderStoredIndicatorRows(context_, database_->Dsn(u"CHS", u"3"));
  EXPECT_EQ(refused, u"<tr><td>&nbsp;</td></tr>");
  EXPECT_FALSE(context_.RequestParser()) << "a refusal builds no context";

  const Text granted = RenderStoredIndicatorRows(context_, database_->Dsn(u"CHS", u"1"));
  // The stored script must appear escaped and never as raw markup.
  EXPECT_NE(granted.find(u"&lt;script&gt;x&lt;/script&gt;"), Text::npos);
  EXPECT_EQ(granted.find(u"<script>"), Text::npos);
  EXPECT_NE(granted.find(u"Revenue"), Text::npos);
  // The granted rows must not contain the record named Hidden1.
  EXPECT_EQ(granted.find(u"Hidden1"), Text::npos);
  // The context is built from the property string the rights component left, so it carries CHS.
  EXPECT_EQ(context_.RequestLanguage(), u"CHS");
}

}  // namespace
}  // namespace kalvune
