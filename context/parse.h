// CParse: the parser of the connection-property string that every request brings.
//
// The string is a list of properties, key "=" value, separated by ";"; a value that holds ";"
// is braced: ConnectString={Provider=SQLite;Data Source=demo.db};Language=CHS;UserID=3.
// Keys compare without regard to case; values are kept as written (trimmed of spaces). The string
// is split by the platform's reader (platform/automation/property_string.h), which the host and
// the suite's components read it with too; a key given twice is this parser's own error.
#pragma once

#include <cstdint>

#include "platform/automation/collection.h"

namespace kalvune {

class CParse : public Object {
 public:
  // Parses `sToParse` into a new property collection and returns true. Every failure is raised:
  // a key given twice (in any letter case) raises 457 after the properties before it were stored.
  bool ParseString(TextView sToParse);

  // The value stored under a key, found without regard to case; raises 5 when there is none.
  Text GetProperty(TextView sPropName) const;

  Text LanguageID() const;                                   // "Language"
  const Text& PropsString() const { return props_string_; }  // the string of the last parse
  Text UserName() const;                                     // "UserName"
  std::int32_t UserID() const;  // "UserID", converted by the automation rules (13, 6)
  Text ConDBMSName() const;     // "DBMS Name"
  Text ConDBMSVersion() const;  // "DBMS Version"
  Text ConStr() const;          // "ConnectString"
  bool IsIndustry() const;      // "AcctType" upper-cased equals "GY"

  // The property collection of the last parse (text values keyed by property name); none before
  // the first parse.
  const Ref<Collection>& Properties() const { return properties_; }

  Text TypeName() const override { return u"CParse"; }

 private:
  Ref<Collection> properties_;
  Text props_string_;
};

}  // namespace kalvune
