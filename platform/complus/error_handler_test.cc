/*
 * Checks that WithErrorHandler notes a failure it handles in the current object context and clears
 * the thread's error when the handler returns. The tests also cover nested handlers, where the
 * last noted failure stands, and runs with no context, which still answer normally.
 */
#include "platform/complus/error_handler.h"

#include <gtest/gtest.h>

namespace kalvune {
namespace {

// The handler runs while the raised error is current, so Err() there still holds "no row".
Text FailingRows() {
  return WithErrorHandler([]() -> Text { Raise(3021, u"ADODB.Recordset", u"no row"); },
                          [] { return u"error: " + Err().description(); });
}

TEST(WithErrorHandlerTest, NotesTheHandledFailureInTheCallsObjectContext) {
  const complus::ScopedObjectContext call;
  EXPECT_EQ(FailingRows(), u"error: no row");
  EXPECT_FALSE(Err().pending()) << "the handler finished, so the current error is cleared";
  ASSERT_TRUE(call.context()->handled_error());
  EXPECT_EQ(call.context()->handled_error()->number(), 3021);
  EXPECT_EQ(call.context()->handled_error()->source(), u"ADODB.Recordset");
}

TEST(WithErrorHandlerTest, TheLastFailureHandledInACallIsTheOneNoted) {
  const complus::ScopedObjectContext call;
  const Text answer = WithErrorHandler(
      [] {
        // The inner call notes 3021 in the same context. The outer failure then replaces it,
        // because NoteHandledError keeps only the last error.
        FailingRows();  // an inner handler answers past its own failure...
        Raise(11, u"Fornex.ExpRep", u"division by zero");  // ...then the outer work fails
        return Text();
      },
      [] { return Text(u"outer"); });
  EXPECT_EQ(answer, u"outer");
  ASSERT_TRUE(call.context()->handled_error());
  EXPECT_EQ(call.context()->handled_error()->number(), 11);
}

TEST(WithErrorHandlerTest, NotesNothingWhenTheWorkSucceedsOrNoHostSetAContext) {
  {
    const complus::ScopedObjectContext call;
    EXPECT_EQ(WithErrorHandler([] { return 7; }, [] { return 0; }), 7);
    EXPECT_FALSE(call.context()->handled_error());
  }
  {
    const complus::ScopedObjectContext each_call;
    EXPECT_FALSE(each_call.context()->handled_error()) << "a new call starts without one";
  }
  // An empty Ref makes no context current. The failure is then noted nowhere, yet the handler
  // still answers.
  const complus::ScopedObjectContext none{Ref<complus::ObjectContext>()};
  EXPECT_EQ(FailingRows(), u"error: no row") << "outside a host the handler works the same";
}

}  // namespace
}  // namespace kalvune
