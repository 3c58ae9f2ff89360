/*
 * Checks that EscapeHtml rewrites &, <, > and " and nothing else.
 */
#include "indicators/html_escape.h"

#include <gtest/gtest.h>

namespace kalvune {
namespace {

TEST(EscapeHtmlTest, EscapesTheFourMarkupCharactersOnly) {
  // These cases show that an existing entity is escaped again, so "&amp;" becomes "&amp;amp;".
  // Single quotes, tabs and newlines stay as they are.
  const struct {
    const char16_t *text, *escaped;
  } cases[] = {
      {u"", u""},
      {u"收入 Revenue 100%", u"收入 Revenue 100%"},
      {u"a&b", u"a&amp;b"},
      {u"<script>alert('x')</script>", u"&lt;script&gt;alert('x')&lt;/script&gt;"},
      {u"\" onmouseover=\"x", u"&quot; onmouseover=&quot;x"},
      {u"&amp;", u"&amp;amp;"},
      {u"&nbsp;\t\n", u"&amp;nbsp;\t\n"},
  };
  // On a failure, the input is printed as UTF-8.
  for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.text), c.escaped) << ToUtf8(c.text);
}

}  // namespace
}  // namespace kalvune
