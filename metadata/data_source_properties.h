// What the metadata caches read of a data source: the DBMS name and version that name their
// groups in the shared property store, and the connect string a load opens. Each is read when it
// is needed, so that a property the data source lacks fails where a cache reads it.
#pragma once

#include <memory>

#include "platform/automation/text.h"

namespace kalvune {

class DataSourceProperties {
 public:
  virtual ~DataSourceProperties() = default;
  virtual Text DbmsName() const = 0;
  virtual Text DbmsVersion() const = 0;
  virtual Text ConnectString() const = 0;
};

using DataSourcePropertiesRef = std::shared_ptr<const DataSourceProperties>;

}  // namespace kalvune
