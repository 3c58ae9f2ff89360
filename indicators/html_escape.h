// Text that goes into the HTML fragments from the database, the formula calculator or a message
// is escaped, so that no name, description or value can add markup or script to the page.
#pragma once

#include "platform/automation/text.h"

namespace kalvune {

// `text` with &, <, > and " written as &amp;, &lt;, &gt; and &quot;: safe as element content and
// inside a double-quoted attribute value. Every other character stays.
Text EscapeHtml(TextView text);

}  // namespace kalvune
