#include "context/parse.h"

#include "platform/automation/property_string.h"
#include "platform/automation/variant.h"

namespace kalvune {

namespace {

// A request's property string names about ten properties: room for them from the start.
constexpr std::size_t kTypicalProperties = 16;

}  // namespace

bool CParse::ParseString(TextView sToParse) {
  props_string_ = Text(sToParse);
  properties_ = New<Collection>();
  properties_->Reserve(kTypicalProperties);
  // The platform's reader splits the string; the collection adds this parser's own rule: a key
  // given twice raises 457 from Add, after the properties before it were stored.
  PropertyReader reader(props_string_);
  for (TextView key, value; reader.Next(key, value);) {
    properties_->Add(Variant(Text(value)), Text(key));
  }
  return true;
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
