#include "context/parse.h"

#include "platform/automation/variant.h"

namespace kalvune {

namespace {

// A request's property string names about ten properties: room for them from the start.
constexpr std::size_t kTypicalProperties = 16;

// Splits `remaining` at the first `delimiter`: returns what stands before it and leaves what
// follows it. Without a delimiter the whole remaining text is the token and nothing is left.
// Views, not copies: a string of any length parses in time proportional to its length.
TextView NextToken(TextView& remaining, char16_t delimiter) {
  const std::size_t at = remaining.find(delimiter);
  if (at == TextView::npos) return std::exchange(remaining, TextView());
  const TextView token = remaining.substr(0, at);
  remaining.remove_prefix(at + 1);
  return token;
}

TextView NextKey(TextView& remaining) { return TrimSpaces(NextToken(remaining, u'=')); }

// A plain value runs to the next ";". A braced value runs to the first "}" (braces do not nest),
// and whatever follows it up to the next ";" is dropped.
TextView NextValue(TextView& remaining) {
  remaining = TrimSpaces(remaining);
  TextView value;
  if (!remaining.empty() && remaining.front() == u'{') {
    remaining.remove_prefix(1);
    value = NextToken(remaining, u'}');
    NextToken(remaining, u';');
  } else {
    value = NextToken(remaining, u';');
  }
  return TrimSpaces(value);
}

}  // namespace

bool CParse::ParseString(TextView sToParse) {
  props_string_ = Text(sToParse);
  properties_ = New<Collection>();
  properties_->Reserve(kTypicalProperties);
  TextView remaining = props_string_;
  for (;;) {
    const TextView key = NextKey(remaining);
    // The value is consumed before the key is tested, so an empty key ends the list.
    const TextView value = NextValue(remaining);
    if (key.empty()) return true;
    properties_->Add(Variant(Text(value)), Text(key));
  }
}

Text CParse::GetProperty(TextView sPropName) const {
  return ToText(properties_->ItemByKey(sPropName));
}

Text CParse::LanguageID() const { return GetProperty(u"Language"); }
Text CParse::UserName() const { return GetProperty(u"UserName"); }
std::int32_t CParse::UserID() const { return ToInt32(Variant(GetProperty(u"UserID"))); }
Text CParse::ConDBMSName() const { return GetProperty(u"DBMS Name"); }
Text CParse::ConDBMSVersion() const { return GetProperty(u"DBMS Version"); }
Text CParse::ConStr() const { return GetProperty(u"ConnectString"); }
bool CParse::IsIndustry() const { return ToUpper(GetProperty(u"AcctType")) == u"GY"; }

}  // namespace kalvune
