// A gMock matcher for a call that raises an AutomationError:
//
//   EXPECT_THAT([&] { catalogue.GetBindType(99); }, RaisesAutomationError(5));
//   EXPECT_THAT([&] { Open(); }, RaisesAutomationError(5, u"Server", ContainsText(u"UserID")));
//   EXPECT_THAT([&] { Check(); }, RaisesAutomationError(HasFailureCode(0x800403EAu)));
//
// Number, source and description are each a value or a matcher; the ones left out match anything.
// A call that raises nothing, or raises another exception, does not match.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <ostream>
#include <string>

#include "platform/automation/error.h"
#include "platform/automation/text.h"

namespace kalvune::testing {

class RaisesAutomationErrorMatcher {
 public:
  RaisesAutomationErrorMatcher(::testing::Matcher<std::int32_t> number,
                               ::testing::Matcher<const Text&> source,
                               ::testing::Matcher<const Text&> description)
      : number_(std::move(number)),
        source_(std::move(source)),
        description_(std::move(description)) {}

  template <class Call>
  bool MatchAndExplain(Call&& call, ::testing::MatchResultListener* listener) const {
    try {
      call();
    } catch (const AutomationError& error) {
      *listener << "raises " << error.number() << " from \"" << ToUtf8(error.source()) << "\": \""
                << ToUtf8(error.description()) << "\"";
      return number_.Matches(error.number()) && source_.Matches(error.source()) &&
             description_.Matches(error.description());
    } catch (const std::exception& other) {
      *listener << "throws another exception: " << other.what();
      return false;
    }
    *listener << "raises nothing";
    return false;
  }

  void DescribeTo(std::ostream* out) const {
    *out << "raises an AutomationError whose number ";
    number_.DescribeTo(out);
    *out << ", whose source ";
    source_.DescribeTo(out);
    *out << " and whose description ";
    description_.DescribeTo(out);
  }

  void DescribeNegationTo(std::ostream* out) const {
    *out << "does not ";
    DescribeTo(out);
  }

 private:
  ::testing::Matcher<std::int32_t> number_;
  ::testing::Matcher<const Text&> source_;
  ::testing::Matcher<const Text&> description_;
};

template <class Number = decltype(::testing::_), class Source = decltype(::testing::_),
          class Description = decltype(::testing::_)>
::testing::PolymorphicMatcher<RaisesAutomationErrorMatcher> RaisesAutomationError(
    Number number = ::testing::_, Source source = ::testing::_,
    Description description = ::testing::_) {
  return ::testing::MakePolymorphicMatcher(RaisesAutomationErrorMatcher(
      ::testing::SafeMatcherCast<std::int32_t>(number),
      ::testing::SafeMatcherCast<const Text&>(::testing::MatcherCast<Text>(source)),
      ::testing::SafeMatcherCast<const Text&>(::testing::MatcherCast<Text>(description))));
}

// A text that contains `part` (gMock's HasSubstr knows only narrow and wide strings).
MATCHER_P(ContainsText, part, "contains \"" + ToUtf8(Text(part)) + "\"") {
  return Text(arg).find(Text(part)) != Text::npos;
}

inline std::string HexText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

// An error number that the module boundary turns into the failure code `code`:
//   RaisesAutomationError(HasFailureCode(0x800403EAu), u"Server")
MATCHER_P(HasFailureCode, code, "becomes the failure code " + HexText(code)) {
  *result_listener << "becomes " << HexText(FailureCode(arg));
  return FailureCode(arg) == code;
}

}  // namespace kalvune::testing
