/*
 * Escapes text for HTML. It copies the input one UTF-16 unit at a time and replaces the four
 * markup characters with entity references.
 */
#include "indicators/html_escape.h"

namespace kalvune {

Text EscapeHtml(TextView text) {
  Text escaped;
  // Reserving the input's length gives the exact size when nothing needs escaping.
  escaped.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'&':
        escaped += u"&amp;";
        break;
      case u'<':
        escaped += u"&lt;";
        break;
      case u'>':
        escaped += u"&gt;";
        break;
      case u'"':
        escaped += u"&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace kalvune
