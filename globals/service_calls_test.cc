#include "globals/service_calls.h"

#include <gtest/gtest.h>

#include "globals/services_test_support.h"
#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/complus/object_context.h"
#include "suite/log_manager.h"
#include "suite/log_server.h"
#include "suite/log_test_support.h"
#include "suite/security_info.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/test_databases.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune::globals {
namespace {

using complus::ScopedObjectContext;

// Leading and trailing spaces and the braced connect string stay in the text; the tests expect the
// services to receive exactly this string.
constexpr char16_t kProps[] = u" UserID = 7 ;Language=CHS;ConnectString={Provider=X;Pwd=p} ";

// Clearing first keeps fields from an earlier error out of the state that each test builds.
void SetCurrentError(std::int32_t number, Text source, Text description) {
  Err().Clear();
  Err().set_number(number);
  Err().set_source(std::move(source));
  Err().set_description(std::move(description));
}

// What the fake logger received, and the current error while it ran.
struct LoggedError {
  // The first three are read back from the error object through late binding; `text` is the second
  // argument of LogError.
  Variant number, source, description, text;
};

// Registers a log manager whose logger keeps what LogError receives; `fail_at` names a member
// ("create", "GetLogger", "LogError") that fails instead.
class FakeLogManager {
 public:
  // With the default empty `fail_at`, no member matches, so nothing fails; "create" is checked
  // only in the factory, the other two only as member names.
  explicit FakeLogManager(std::u16string fail_at = {})
      : registration_(u"Lumvar.LogManager", [this, fail_at]() -> Ref<Object> {
          if (fail_at == u"create") Raise(error::kCannotCreateObject, u"fake", u"no class");
          // Any member call on the manager returns a new logger; clearing the error first lets the
          // tests see whether LogErrorText restores it afterwards.
          return New<FakeComponent>([this, fail_at](TextView member, Arguments) -> Variant {
            if (member == fail_at) Raise(1234, u"fake manager", u"broken");
            // A logger that disturbs the current error, as any code that handles errors does.
            Err().Clear();
            return Variant(New<FakeComponent>([this, fail_at](TextView member, Arguments args) {
              if (member == fail_at) Raise(4321, u"fake logger", u"broken");
              // The record's Number, Source and Description are argumentless methods, which
              // GetMember reads as properties.
              const Ref<Object> error = ToObject(args[0]);
              logged.push_back({GetMember(error, u"Number"), GetMember(error, u"Source"),
                                GetMember(error, u"Description"), args[1]});
              // Leaving a different error behind checks that LogErrorText restores the caller's
              // error after LogError returns, not only before the call.
              SetCurrentError(99, u"logger", u"logger's own error");
              return Variant();
            }));
          });
        }) {}

  std::vector<LoggedError> logged;

 private:
  com::ScopedClassRegistration registration_;
};

TEST(LogErrorTextTest, HandsThePendingErrorToTheLoggerAndKeepsIt) {
  FakeLogManager manager;
  SetCurrentError(13, u"Kalvune", u"Type mismatch");
  LogErrorText(u"while reading");

  ASSERT_EQ(manager.logged.size(), 1u);
  EXPECT_EQ(manager.logged[0].number, Variant(std::int32_t{13}));
  EXPECT_EQ(manager.logged[0].source, Variant(u"Kalvune"));
  EXPECT_EQ(manager.logged[0].description, Variant(u"Type mismatch"));
  EXPECT_EQ(manager.logged[0].text, Variant(u"while reading"));
  EXPECT_EQ(Err().number(), 13);
  EXPECT_EQ(Err().source(), u"Kalvune");
  EXPECT_EQ(Err().description(), u"Type mismatch");
  // The test passes only with error 13 still pending, so it is cleared here.
  Err().Clear();
}

// With no pending error the record carries 0 and empty texts, and putting those back leaves
// nothing pending.
TEST(LogErrorTextTest, WithoutAPendingErrorLogsNumberZeroAndLeavesNoError) {
  FakeLogManager manager;
  Err().Clear();
  LogErrorText(u"just a note");

  ASSERT_EQ(manager.logged.size(), 1u);
  EXPECT_EQ(manager.logged[0].number, Variant(std::int32_t{0}));
  EXPECT_EQ(manager.logged[0].source, Variant(u""));
  EXPECT_EQ(manager.logged[0].description, Variant(u""));
  EXPECT_FALSE(Err().pending());
}

TEST(LogErrorTextTest, AFailingLogManagerRaisesNothingAndKeepsTheError) {
  // Each pass fails at a later step: before the manager exists, at GetLogger, then inside LogError
  // before it records anything, so `logged` stays empty every time.
  for (const char16_t* fail_at : {u"create", u"GetLogger", u"LogError"}) {
    FakeLogManager manager(fail_at);
    SetCurrentError(3021, u"ADODB.Field", u"no current record");
    EXPECT_NO_THROW(LogErrorText(u"text")) << ToUtf8(fail_at);
    EXPECT_TRUE(manager.logged.empty()) << ToUtf8(fail_at);
    EXPECT_EQ(Err().number(), 3021) << ToUtf8(fail_at);
    EXPECT_EQ(Err().source(), u"ADODB.Field") << ToUtf8(fail_at);
    EXPECT_EQ(Err().description(), u"no current record") << ToUtf8(fail_at);
  }
  Err().Clear();
}

// Without a ScopedObjectContext the error handler answers false before the fake can be created, so
// the scoped fake never gets an object.
TEST(WriteServerLogTest, OutsideAnObjectContextAnswersFalse) {
  ScopedFakeComponent server(u"Oskrun.LogServer",
                             [](TextView, Arguments) { return Variant(true); });
  EXPECT_FALSE(WriteServerLog(MakeDataSource(kProps), u"text", 1));
  EXPECT_FALSE(server.component()) << "the service was created outside a context";
}

TEST(WriteServerLogTest, SendsThreeArgumentsWithoutExtraAndFourWithIt) {
  ScopedObjectContext context;
  const Ref<CDataSource> source = MakeDataSource(kProps);
  struct Case {
    std::optional<Text> extra;
    std::vector<Variant> args;
  };
  // An empty Text still counts as given: it adds a fourth, empty argument, because only the
  // optional's presence is tested.
  const std::vector<Case> cases = {
      {std::nullopt, {Variant(kProps), Variant(u"posted"), Variant(std::int32_t{42})}},
      {Text(), {Variant(kProps), Variant(u"posted"), Variant(std::int32_t{42}), Variant(u"")}},
      {Text(u"v12"),
       {Variant(kProps), Variant(u"posted"), Variant(std::int32_t{42}), Variant(u"v12")}},
  };
  for (const Case& c : cases) {
    ScopedFakeComponent server(u"Oskrun.LogServer",
                               [](TextView, Arguments) { return Variant(true); });
    EXPECT_TRUE(WriteServerLog(source, u"posted", 42, c.extra));
    ASSERT_EQ(server.component()->calls.size(), 1u);
    EXPECT_EQ(server.component()->calls[0].member, u"WriteLog");
    EXPECT_EQ(server.component()->calls[0].args, c.args);
  }
}

TEST(WriteServerLogTest, AnswersTheServiceAsBooleanAndFalseOnAnyFailure) {
  ScopedObjectContext context;
  struct Case {
    Variant answer;
    bool raise;
    bool result;
  };
  // The answer is converted with the runtime's boolean rules, so -1 and "True" count as true;
  // "maybe" and Null fail to convert and give false, as does a raising service.
  const std::vector<Case> cases = {
      {Variant(true), false, true},
      {Variant(false), false, false},
      {Variant(std::int32_t{-1}), false, true},
      {Variant(std::int32_t{0}), false, false},
      {Variant(u"True"), false, true},
      {Variant(u"maybe"), false, false},
      {Variant::Null(), false, false},
      {Variant(true), true, false},
  };
  for (const Case& c : cases) {
    ScopedFakeComponent server(u"Oskrun.LogServer", [&c](TextView, Arguments) -> Variant {
      if (c.raise) Raise(77, u"fake", u"disk full");
      return c.answer;
    });
    // A pending caller error before the call checks that the handler clears it as well as any
    // error raised inside.
    SetCurrentError(5, u"caller", u"caller's error");
    EXPECT_EQ(WriteServerLog(MakeDataSource(kProps), u"t", 1), c.result)
        << ToUtf8(TypeName(c.answer));
    EXPECT_FALSE(Err().pending()) << "the handler leaves no error behind";
  }
}

TEST(WriteServerLogTest, AnswersFalseWithoutServiceOrDataSource) {
  ScopedObjectContext context;
  {
    // A factory that raises stands in for an unregistered class; creation fails and the answer is
    // false.
    com::ScopedClassRegistration missing(u"Oskrun.LogServer", []() -> Ref<Object> {
      Raise(error::kCannotCreateObject, u"fake", u"no class");
    });
    EXPECT_FALSE(WriteServerLog(MakeDataSource(kProps), u"t", 1));
  }
  ScopedFakeComponent server(u"Oskrun.LogServer",
                             [](TextView, Arguments) { return Variant(true); });
  // A null data source and one without a parser both fail while the property string is read,
  // before WriteLog is called.
  EXPECT_FALSE(WriteServerLog(Ref<CDataSource>(), u"t", 1));
  EXPECT_FALSE(WriteServerLog(New<CDataSource>(), u"t", 1));
}

TEST(SecurityQueryTest, ConvertsTheAnswersToIntegers) {
  ScopedObjectContext context;
  struct Case {
    Variant answer;
    std::int32_t result;
  };
  // ToInt32 rounds half to even, so 3.5 gives 4, and a boolean true gives -1.
  const std::vector<Case> cases = {
      {Variant(std::int32_t{7}), 7}, {Variant(u"12"), 12}, {Variant(3.5), 4},
      {Variant(true), -1},           {Variant(false), 0},  {Variant(std::int16_t{1}), 1},
  };
  for (const Case& c : cases) {
    ScopedFakeComponent security(u"Oskrun.SecurityInfo",
                                 [&c](TextView, Arguments) { return c.answer; });
    const Ref<CDataSource> source = MakeDataSource(kProps);
    EXPECT_EQ(QueryCurrentUserID(source), c.result) << ToUtf8(TypeName(c.answer));
    EXPECT_EQ(QueryIsAdministrator(source), c.result) << ToUtf8(TypeName(c.answer));
    // Each query creates its own service object, so after both queries the latest fake object has
    // seen only the IsAdministrator call.
    ASSERT_EQ(security.component()->calls.size(), 1u);
    EXPECT_EQ(security.component()->calls[0].member, u"IsAdministrator");
    EXPECT_EQ(security.component()->calls[0].args, std::vector<Variant>{Variant(kProps)});
  }
}

TEST(SecurityQueryTest, PassesEveryFailureOnUnchanged) {
  const Ref<CDataSource> source = MakeDataSource(kProps);
  {
    ScopedFakeComponent security(u"Oskrun.SecurityInfo",
                                 [](TextView, Arguments) { return Variant(std::int32_t{1}); });
    EXPECT_THAT([&] { QueryCurrentUserID(source); }, RaisesAutomationError(error::kObjectNotSet));
    EXPECT_THAT([&] { QueryIsAdministrator(source); }, RaisesAutomationError(error::kObjectNotSet));
  }
  ScopedObjectContext context;
  struct Case {
    std::function<Variant()> answer;
    std::int32_t number;
    // The component's own error comes back with its source and description.
    ::testing::Matcher<const Text&> source = ::testing::_;
    ::testing::Matcher<const Text&> description = ::testing::_;
  };
  // The component's own error keeps its number, source and description; "abc" cannot convert, 3e10
  // exceeds 32 bits, and Null cannot become an integer.
  const std::vector<Case> cases = {
      {[]() -> Variant { Raise(-2147220480, u"Oskrun.SecurityInfo", u"denied"); }, -2147220480,
       Text(u"Oskrun.SecurityInfo"), Text(u"denied")},
      {[] { return Variant(u"abc"); }, error::kTypeMismatch},
      {[] { return Variant(3e10); }, error::kOverflow},
      {[] { return Variant::Null(); }, error::kInvalidUseOfNull},
  };
  for (const Case& c : cases) {
    ScopedFakeComponent security(u"Oskrun.SecurityInfo",
                                 [&c](TextView, Arguments) { return c.answer(); });
    EXPECT_THAT([&] { QueryCurrentUserID(source); },
                RaisesAutomationError(c.number, c.source, c.description));
    EXPECT_THAT([&] { QueryIsAdministrator(source); },
                RaisesAutomationError(c.number, c.source, c.description));
  }
  com::ScopedClassRegistration missing(u"Oskrun.SecurityInfo", []() -> Ref<Object> {
    Raise(error::kCannotCreateObject, u"fake", u"no class");
  });
  EXPECT_THAT([&] { QueryIsAdministrator(source); },
              RaisesAutomationError(error::kCannotCreateObject));
}

// The procedures against the suite's own stand-ins and a real database.
class ServiceCallsWithStandInsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    suite::RegisterLogManager();
    suite::RegisterLogServer();
    suite::RegisterSecurityInfo();
    database_.RunSql(
        "INSERT INTO t_User(FUserID, FName, FAdministrator) VALUES (1, 'Admin', 1);"
        "INSERT INTO t_User(FUserID, FName, FAdministrator) VALUES (2, 'Clerk', 0);");
  }

  // The password in the property string must never appear in either log.
  Ref<CDataSource> SourceFor(std::int32_t user_id) const {
    return MakeDataSource(u"ConnectString={" + database_.ConnectString() + u"};UserID=" +
                          DecimalText(user_id) + u";Language=CHS;Pwd=not-for-logs");
  }

  testing::TempSqliteDatabase database_;
  suite::ScopedLogFolder log_;
  ScopedObjectContext context_;
};

TEST_F(ServiceCallsWithStandInsTest, AsksTheSecurityServiceAboutTheUser) {
  EXPECT_EQ(QueryCurrentUserID(SourceFor(2)), 2);
  EXPECT_EQ(QueryIsAdministrator(SourceFor(1)), -1);
  EXPECT_EQ(QueryIsAdministrator(SourceFor(2)), 0);
  EXPECT_EQ(QueryIsAdministrator(SourceFor(3)), 0);
}

TEST_F(ServiceCallsWithStandInsTest, WritesBothLogsWithoutTheSecret) {
  SetCurrentError(13, u"Kalvune", u"Type mismatch");
  // Logging keeps error 13 pending, so it must be cleared before WriteServerLog, whose handler
  // would clear it anyway.
  LogErrorText(u"while posting");
  EXPECT_EQ(Err().number(), 13);
  Err().Clear();
  EXPECT_TRUE(WriteServerLog(SourceFor(2), u"posted", 12, Text(u"voucher")));

  // Both services write to the same log folder, so the records come in call order: the log manager
  // first, then the log service.
  const std::vector<nlohmann::json> records = log_.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["service"], "Lumvar.LogManager");
  EXPECT_EQ(records[0]["number"], 13);
  EXPECT_EQ(records[0]["text"], "while posting");
  EXPECT_EQ(records[1]["service"], "Oskrun.LogServer");
  // The user is recorded as text, read from the property string.
  EXPECT_EQ(records[1]["user"], "2");
  EXPECT_EQ(records[1]["extra"], "voucher");
  EXPECT_EQ(log_.Contents().find("not-for-logs"), std::string::npos);
}

}  // namespace
}  // namespace kalvune::globals
