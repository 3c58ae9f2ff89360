#include "suite/property_string.h"

namespace kalvune::suite {

namespace {

// What stands before the first `delimiter` of `rest`; `rest` keeps what follows it, or becomes
// empty when there is no delimiter.
TextView TakeUntil(TextView& rest, char16_t delimiter) {
  const std::size_t at = rest.find(delimiter);
  TextView token = rest.substr(0, at);
  rest = at == TextView::npos ? TextView() : rest.substr(at + 1);
  return token;
}

// Calls `visit(key, value)` for each property in order, until it returns true.
template <class Visit>
void VisitProperties(TextView props, Visit&& visit) {
  TextView rest = props;
  for (;;) {
    TextView key = TrimSpaces(TakeUntil(rest, u'='));
    rest = TrimSpaces(rest);
    TextView value;
    if (!rest.empty() && rest.front() == u'{') {
      rest.remove_prefix(1);
      value = TakeUntil(rest, u'}');
      TakeUntil(rest, u';');
    } else {
      value = TakeUntil(rest, u';');
    }
    if (key.empty() || visit(key, TrimSpaces(value))) return;
  }
}

}  // namespace

PropertyList ParseProperties(TextView props) {
  PropertyList properties;
  VisitProperties(props, [&](TextView key, TextView value) {
    properties.emplace_back(Text(key), Text(value));
    return false;
  });
  return properties;
}

Text PropertyOf(TextView props, TextView key) {
  Text found;
  VisitProperties(props, [&](TextView name, TextView value) {
    if (!EqualsIgnoreCase(name, key)) return false;
    found = Text(value);
    return true;
  });
  return found;
}

}  // namespace kalvune::suite
