/*
 * Tests the log manager end to end through the class registry: register, create by prog id, call
 * GetLogger and then LogError late-bound, and read the log back. FakeError answers the three
 * members that LogError reads, matching names without regard to case. Each test points the log at
 * a private folder through ScopedLogFolder.
 */
#include "suite/log_manager.h"

#include <gtest/gtest.h>

#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "suite/log_test_support.h"

namespace kalvune::suite {
namespace {

// An error object as the runtime's Err hands it over: Number, Source, Description.
class FakeError : public Object {
 public:
  FakeError(std::int32_t number, Text source, Text description)
      : number_(number), source_(std::move(source)), description_(std::move(description)) {}
  // Any other member raises, so a LogError that asked for an unexpected member would fail the
  // test.
  Variant Invoke(TextView member, CallKind, Arguments) override {
    if (EqualsIgnoreCase(member, u"Number")) return Variant(number_);
    if (EqualsIgnoreCase(member, u"Source")) return Variant(source_);
    if (EqualsIgnoreCase(member, u"Description")) return Variant(description_);
    RaiseNoSuchMember(member);
  }

 private:
  std::int32_t number_;
  Text source_;
  Text description_;
};

// Goes through the registry and GetLogger, so the tests exercise the late-bound Invoke paths
// rather than calling LogError directly.
Ref<Object> NewLogger() {
  RegisterLogManager();
  return ToObject(CallMember(com::CreateObject(u"Lumvar.LogManager"), u"GetLogger"));
}

TEST(LogManagerTest, LogsTheErrorAndTextThroughTheRegisteredClass) {
  ScopedLogFolder log;
  // The large negative number checks that the int32 reaches the record unchanged.
  std::vector<Variant> args{
      Variant(New<FakeError>(-2147467259, u"Kalvune ODBC Provider", u"relation missing")),
      Variant(u"while listing groups")};
  const Variant written = CallMember(NewLogger(), u"LogError", args);
  EXPECT_TRUE(IsTrue(written));

  const std::vector<nlohmann::json> records = log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["service"], "Lumvar.LogManager");
  EXPECT_EQ(records[0]["event"], "error");
  EXPECT_EQ(records[0]["number"], -2147467259);
  EXPECT_EQ(records[0]["source"], "Kalvune ODBC Provider");
  EXPECT_EQ(records[0]["description"], "relation missing");
  EXPECT_EQ(records[0]["text"], "while listing groups");
}

TEST(LogManagerTest, NeverWritesAPasswordFromTheErrorOrTheText) {
  ScopedLogFolder log;
  // The two texts carry a password in different forms: Pwd= in the description, and Password=
  // inside braces in the text. The test requires that the secret is gone and that a Pwd=*** mask
  // appears.
  std::vector<Variant> args{
      Variant(New<FakeError>(5, u"Server", u"cannot open Uid=app;Pwd=topsecret1")),
      Variant(u"ConnectString={Driver=X;Password=topsecret2};UserID=1")};
  CallMember(NewLogger(), u"LogError", args);

  const std::string contents = log.Contents();
  // Checking first that something was written keeps the absence check below from passing on an
  // empty file.
  ASSERT_FALSE(contents.empty());
  EXPECT_EQ(contents.find("topsecret"), std::string::npos) << contents;
  EXPECT_NE(contents.find("Pwd=***"), std::string::npos) << contents;
}

TEST(LogManagerTest, RejectsAnArgumentThatIsNoErrorObject) {
  ScopedLogFolder log;
  std::vector<Variant> args{Variant(std::int32_t{5}), Variant(u"text")};
  // A number given in place of an object must raise the object-required error; reaching FAIL means
  // the call returned normally.
  try {
    CallMember(NewLogger(), u"LogError", args);
    FAIL() << "LogError accepted a number as error object";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), error::kObjectRequired);
  }
  // Nothing may be written when the argument is rejected.
  EXPECT_TRUE(log.Contents().empty());
}

}  // namespace
}  // namespace kalvune::suite
