#include "platform/automation/property_string.h"

namespace kalvune {

namespace {

// What stands before the first `delimiter` of `rest`; `rest` keeps what follows it, or becomes
// empty when there is no delimiter. Views, not copies: a string of any length reads in time
// proportional to its length.
TextView TakeUntil(TextView& rest, char16_t delimiter) {
  const std::size_t at = rest.find(delimiter);
  const TextView token = rest.substr(0, at);
  rest = at == TextView::npos ? TextView() : rest.substr(at + 1);
  return token;
}

}  // namespace

bool PropertyReader::Next(TextView& key, TextView& value) {
  if (ended_) return false;
  key = TrimSpaces(TakeUntil(rest_, u'='));
  // The value is read before the key is tested, so an empty key ends the list after its value.
  rest_ = TrimSpaces(rest_);
  if (!rest_.empty() && rest_.front() == u'{') {
    rest_.remove_prefix(1);
    value = TakeUntil(rest_, u'}');
    TakeUntil(rest_, u';');
  } else {
    value = TakeUntil(rest_, u';');
  }
  value = TrimSpaces(value);
  ended_ = key.empty();
  return !ended_;
}

PropertyList ParseProperties(TextView props) {
  PropertyList properties;
  PropertyReader reader(props);
  for (TextView key, value; reader.Next(key, value);) properties.emplace_back(key, value);
  return properties;
}

Text PropertyOf(TextView props, TextView key) {
  PropertyReader reader(props);
  for (TextView name, value; reader.Next(name, value);) {
    if (EqualsIgnoreCase(name, key)) return Text(value);
  }
  return {};
}

}  // namespace kalvune
