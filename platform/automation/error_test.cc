/*
 * Tests the error table, the failure code mapping, and how Raise fills an error. It checks how
 * CaughtError translates foreign exceptions. It then follows the thread's current error through
 * HandledError scopes, a nested handler that saves and restores it, a rethrow from Err(), and a
 * second thread. Several tests rely on Err() being clear when they start on this thread, so each
 * one leaves it cleared.
 */
#include "platform/automation/error.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/automation/automation_testing.h"
#include "tests/support/raises_automation_error.h"

using kalvune::testing::RaisesAutomationError;
using ::testing::_;

namespace kalvune {
namespace {

TEST(ErrorTest, StandardDescriptions) {
  // A number the runtime does not know, and 0, both give an empty description.
  const std::vector<std::pair<std::int32_t, Text>> cases = {
      {5, u"Invalid procedure call or argument"},
      {6, u"Overflow"},
      {9, u"Subscript out of range"},
      {11, u"Division by zero"},
      {13, u"Type mismatch"},
      {91, u"Object variable or With block variable not set"},
      {94, u"Invalid use of Null"},
      {424, u"Object required"},
      {429, u"ActiveX component can't create object"},
      {438, u"Object doesn't support this property or method"},
      {450, u"Wrong number of arguments or invalid property assignment"},
      {457, u"This key is already associated with an element of this collection"},
      {3021,
       u"Either BOF or EOF is True, or the current record has been deleted. Requested operation "
       u"requires a current record."},
      {12345, u""},
      {0, u""},
  };
  for (const auto& [number, description] : cases) {
    EXPECT_EQ(StandardDescription(number), description) << number;
  }
}

TEST(ErrorTest, FailureCode) {
  // 10000 is 0x2710, so it gives 0x800A2710. 65536 is past the range and stays as it is.
  // kInterfaceErrorBase + 1001 is 0x80040000 + 0x3E9.
  const std::vector<std::pair<std::int32_t, std::uint32_t>> cases = {
      {5, 0x800A0005u},
      {10000, 0x800A2710u},
      {65535, 0x800AFFFFu},
      {static_cast<std::int32_t>(0x800403EAu), 0x800403EAu},
      {error::kInterfaceErrorBase + 1001, 0x800403E9u},
      {error::kProviderFailure, 0x80004005u},
      {65536, 0x00010000u},
      {0, 0u},
  };
  for (const auto& [number, code] : cases) EXPECT_EQ(FailureCode(number), code) << number;
}

TEST(ErrorTest, RaiseCarriesNumberSourceAndDescription) {
  try {
    Raise(error::kInterfaceErrorBase + 1002, u"Server", u"UserID < 0");
    FAIL() << "Raise returned";
  } catch (const AutomationError& e) {
    // kInterfaceErrorBase + 1002 is 0x800403EA, kept as the number without any mapping.
    EXPECT_EQ(e.number(), static_cast<std::int32_t>(0x800403EAu));
    EXPECT_EQ(e.source(), u"Server");
    EXPECT_EQ(e.description(), u"UserID < 0");
    EXPECT_STREQ(e.what(), "UserID < 0");
  }
  try {
    Raise(10000, u"GetZBHTML_2", u"没有指标");
  } catch (const AutomationError& e) {
    // A description with characters outside ASCII must come out of what() as UTF-8 bytes.
    EXPECT_STREQ(e.what(), "没有指标");  // UTF-8
  }
}

TEST(ErrorTest, RaiseWithoutDescriptionUsesTheStandardOne) {
  EXPECT_THAT([] { Raise(error::kTypeMismatch, u"Here"); },
              RaisesAutomationError(_, u"Here", u"Type mismatch"));
  EXPECT_THAT([] { RaiseRuntimeError(error::kDivisionByZero); },
              RaisesAutomationError(error::kDivisionByZero, u"Kalvune", u"Division by zero"));
}

// The error that CaughtError makes of whatever `thrower` throws.
template <class Thrower>
AutomationError Caught(Thrower thrower) {
  try {
    thrower();
  } catch (...) {
    return CaughtError();
  }
  ADD_FAILURE() << "nothing was thrown";
  return AutomationError(0, u"", u"");
}

TEST(ErrorTest, CaughtErrorTranslatesOtherExceptions) {
  const AutomationError own = Caught([] { Raise(77, u"Mine", u"my text"); });
  EXPECT_EQ(own.number(), 77);
  EXPECT_EQ(own.source(), u"Mine");
  EXPECT_EQ(own.description(), u"my text");

  const AutomationError memory = Caught([] { throw std::bad_alloc(); });
  EXPECT_EQ(memory.number(), error::kOutOfMemory);

  const AutomationError other = Caught([] { throw std::runtime_error("disk full"); });
  EXPECT_EQ(other.number(), error::kAutomationError);
  EXPECT_EQ(other.description(), u"disk full");

  // A thrown int falls through to catch (...) and becomes 440 with the standard text.
  EXPECT_EQ(Caught([] { throw 42; }).number(), error::kAutomationError);
}

TEST(ErrorTest, HandledErrorSetsTheCurrentErrorWhileTheHandlerRuns) {
  // Err() must be clear on entry, so an earlier test on this thread that leaves an error pending
  // would fail here.
  ASSERT_FALSE(Err().pending());
  try {
    Raise(error::kInvalidArgument, u"GLobals.GetItemDetail", u"detail");
  } catch (...) {
    HandledError handler;
    EXPECT_EQ(Err().number(), error::kInvalidArgument);
    EXPECT_EQ(Err().source(), u"GLobals.GetItemDetail");
    EXPECT_EQ(Err().description(), u"detail");
  }
  // Leaving the catch block destroys the HandledError, which clears the number and every text.
  EXPECT_FALSE(Err().pending());
  EXPECT_EQ(Err().description(), u"");
}

// A procedure that may run inside a handler: it keeps the caller's current error although it
// handles an error of its own.
Text TranslateWithOwnHandler() {
  // The caller's error is copied by value because the inner HandledError's destructor clears
  // Err().
  const CurrentError saved = Err();
  Text result;
  try {
    // With no description, the 429 text is filled in by Raise.
    Raise(error::kCannotCreateObject, u"Loader");
  } catch (...) {
    HandledError handler;
    result = Err().description();
  }
  Err() = saved;
  return result;
}

TEST(ErrorTest, ProcedureInsideAHandlerPutsTheOuterErrorBack) {
  try {
    Raise(10000, u"GetZBHTML_2", u"outer");
  } catch (...) {
    HandledError handler;
    // A field set by hand during the handler checks that the restore brings back every field, not
    // just the number.
    Err().set_help_context(7);
    EXPECT_EQ(TranslateWithOwnHandler(), u"ActiveX component can't create object");
    EXPECT_EQ(Err().number(), 10000);
    EXPECT_EQ(Err().source(), u"GetZBHTML_2");
    EXPECT_EQ(Err().description(), u"outer");
    EXPECT_EQ(Err().help_context(), 7);
  }
  EXPECT_FALSE(Err().pending());
}

TEST(ErrorTest, CurrentErrorRaisesAgainUnchanged) {
  Err().Set(AutomationError(91, u"Src", u"Desc", u"help.chm", 12));
  const AutomationError again = Err().ToException();
  Err().Clear();
  EXPECT_EQ(again.number(), 91);
  EXPECT_EQ(again.source(), u"Src");
  EXPECT_EQ(again.description(), u"Desc");
  EXPECT_EQ(again.help_file(), u"help.chm");
  EXPECT_EQ(again.help_context(), 12);
  EXPECT_FALSE(Err().pending());
}

TEST(ErrorTest, EachThreadHasItsOwnCurrentError) {
  // Set on this thread only; the new thread starts from its own clear error, and its write of 6 is
  // not seen here.
  Err().set_number(13);
  std::int32_t seen_by_other = -1;
  std::thread([&] {
    seen_by_other = Err().number();
    Err().set_number(6);
  }).join();
  EXPECT_EQ(seen_by_other, 0);
  EXPECT_EQ(Err().number(), 13);
  // Cleared so later tests on this thread start with no pending error.
  Err().Clear();
}

}  // namespace
}  // namespace kalvune
