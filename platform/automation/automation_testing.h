// Printing for the tests of code built on the automation runtime: values in failure messages.
#pragma once

#include <ostream>
#include <string>

#include "platform/automation/error.h"
#include "platform/automation/variant.h"

namespace kalvune {

// Type and value of a variant, for failure messages: "Double 2.5", "Null".
inline std::string Describe(const Variant& value) {
  std::string text = ToUtf8(TypeName(value));
  try {
    if (!value.IsEmpty() && !value.IsNull()) text += " " + ToUtf8(ToText(value));
  } catch (const AutomationError&) {
    // A value without text (an array, an object without a default member): the type must do.
  }
  return text;
}

// Let GoogleTest print these types in its failure messages.
inline void PrintTo(const Variant& value, std::ostream* out) { *out << Describe(value); }
inline void PrintTo(Currency value, std::ostream* out) { *out << value.ticks << " ticks"; }
inline void PrintTo(Date value, std::ostream* out) { *out << "date " << value.days; }

}  // namespace kalvune
