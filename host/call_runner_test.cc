/*
 * Runs the probe class's methods through RunCall and checks what comes back: the value, the
 * failure the method handled itself, which object context is current afterwards, and errors that
 * pass through unchanged.
 */
#include "host/call_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host_test_library.h"
#include "platform/complus/object_context.h"
#include "tests/support/raises_automation_error.h"

namespace kalvune::host {
namespace {

class CallRunnerTest : public ::testing::Test {
 protected:
  // Finds the signature of a HostTest.Probe method in the test type library, which is the form
  // RunCall takes.
  MethodSignature Method(TextView name) const {
    return catalog_.FindMethod(u"HostTest.Probe", name);
  }

  testing::ScopedProbeClass probe_;
  TypeCatalog catalog_{{&testing::HostTestTypeLibrary()}};
};

TEST_F(CallRunnerTest, AnswersTheValueAndTheFailureTheMethodHandledTogether) {
  struct Case {
    const char16_t* method;
    Variant arg;
    const char16_t* value;
    std::optional<std::int32_t> handled;
  };
  const Case cases[] = {
      {u"Handle", Variant(std::int32_t{13}), u"answered past 13", 13},
      {u"Make", Variant(u"string"), u"指标 \"A\"\nline", std::nullopt},
      // After a call that handled a failure, the next one on the same thread starts clean.
      {u"Handle", Variant(std::int32_t{-2147467259}), u"answered past -2147467259", -2147467259},
      {u"Where", Variant(), nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.method));
    std::vector<Variant> args;
    // An empty Variant in the table means the method is called with no argument.
    if (!c.arg.IsEmpty()) args.push_back(c.arg);
    const CallOutcome outcome = RunCall(Method(c.method), std::move(args));
    // A null value leaves the value unchecked, so for Where only the absence of a handled failure
    // is tested.
    if (c.value) {
      EXPECT_EQ(ToText(outcome.value), c.value);
    }
    ASSERT_EQ(outcome.handled.has_value(), c.handled.has_value());
    if (c.handled) {
      EXPECT_EQ(outcome.handled->number(), *c.handled);
      EXPECT_EQ(outcome.handled->source(), u"HostTest.Probe");
    }
  }
}

TEST_F(CallRunnerTest, RunsInAContextOfItsOwnAndPutsTheCallersBack) {
  const complus::ScopedObjectContext caller;
  const CallOutcome outcome = RunCall(Method(u"Handle"), {Variant(std::int32_t{5})});
  ASSERT_TRUE(outcome.handled);
  // RunCall sets a context of its own for the call, and once it returns the caller's context is
  // current again.
  EXPECT_EQ(complus::GetObjectContext(), caller.context());
  EXPECT_FALSE(caller.context()->handled_error()) << "the call's failure went to its own context";
}

TEST_F(CallRunnerTest, ErrorsOfTheCallPassThroughUnchanged) {
  // Fail raises its argument as the error number, with the probe's source and text, and RunCall
  // neither catches nor rewrites the error.
  EXPECT_THAT([&] { RunCall(Method(u"Fail"), {Variant(std::int32_t{11})}); },
              kalvune::testing::RaisesAutomationError(11, u"HostTest.Probe", u"failure 11"));
}

}  // namespace
}  // namespace kalvune::host
