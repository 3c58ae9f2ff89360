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

}  // namespace

PropertyList ParseProperties(TextView props) {
  PropertyList properties;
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
    if (key.empty()) return properties;
    properties.emplace_back(Text(key), Text(TrimSpaces(value)));
  }
}

Text PropertyOf(TextView props, TextView key) {
  for (auto& [name, value] : ParseProperties(props)) {
    if (EqualsIgnoreCase(name, key)) return std::move(value);
  }
  return {};
}

}  // namespace kalvune::suite
