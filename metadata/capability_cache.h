// CapabilityCache: what the DBMS behind a data source can do, read once per DBMS name and
// version and process and kept in the shared property store.
//
// The answers live in the capability group, named "DBMS Name" & "DBMS Version" & "DataSource"
// after the property string's values (e.g. "SQL Server8.0DataSource"). The first read of a
// process loads the group: the provider's properties, then the names of t_SupportedProc; the
// property "Connected" becomes true last, so a reader that finds it true finds everything else
// written. A load that fails before that leaves the group unmarked and the next read loads again.
// Concurrent loads of one group write the same values; no lock spans a load.
#pragma once

#include <cstdint>

#include "metadata/data_source_properties.h"
#include "platform/automation/variant.h"

namespace kalvune {

class CapabilityCache {
 public:
  explicit CapabilityCache(DataSourcePropertiesRef source);

  // These read with loading failures swallowed: a group that cannot be loaded answers "", false
  // or 0. A value the conversion cannot take (a Null function mask) raises the conversion error.
  Text DBMSVersion();  // the provider's version text, not the property string's
  bool MultipleResults();
  bool LikeEscapeClause();
  bool IntegrityEnhancementFacility();
  std::int32_t NumericFunctions();
  std::int32_t StringFunctions();
  std::int32_t SystemFunctions();
  std::int32_t DateTimeFunctions();

  // Whether t_SupportedProc lists the procedure (names compared as the dictionary compares keys).
  // A loading failure is raised.
  bool ProcSupported(TextView procedure);

 private:
  // The value of one cached property, loading the group first when it is not marked loaded.
  // Empty when the load failed and raise_on_error is false.
  Variant GetSourceProperty(TextView name, bool raise_on_error);
  // Loads the group; false when the load failed and raise_on_error is false.
  bool LoadSourceInfo(bool raise_on_error);

  Text GroupName() const;

  DataSourcePropertiesRef source_;
};

}  // namespace kalvune
