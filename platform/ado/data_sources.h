// Data sources by name: the table of "DSN=NAME" connect strings that the host keeps, so that the
// credentials of a database stay where the host runs instead of travelling with every request.
//
// A connect string that is the single pair "DSN=NAME", NAME held by the table (compared without
// regard to case), opens the connect string that the table gives for NAME: the registry resolves
// it before it chooses a provider (ProviderRegistry::Choose), so that every provider serves data
// sources alike. A NAME that the table does not hold keeps its meaning for ODBC (the system's
// odbc.ini). A NAME of the table with other pairs after it is refused: "DSN=acme;Database=books"
// would otherwise lead acme's credentials to another database.
//
// The process has one table in force (Install), replaced whole when the host reads its files
// again. A call pins the table that it began with for its thread (ScopedDataSources), so that a
// call in flight opens the data sources it began with.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::ado {

class DataSources {
 public:
  DataSources() = default;
  // Each pair: a name and the connect string that it opens. A later name replaces an earlier one
  // of the same spelling.
  explicit DataSources(const std::vector<std::pair<Text, Text>>& named);

  // The connect string of `name`, or null when the table does not hold it.
  const Text* Find(TextView name) const;
  std::size_t size() const { return by_name_.size(); }

  // Puts `table` in force for every thread that pins none; answers the table it replaces.
  static std::shared_ptr<const DataSources> Install(std::shared_ptr<const DataSources> table);
  // The table in force on this thread: the one it pinned, else the installed one (never null).
  static std::shared_ptr<const DataSources> InForce();

  // What a connect string whose first pair is "DSN=`name`", `rest` after it, opens by the table
  // in force: the data source's connect string; none when the table does not hold `name`. Raises
  // the provider error of a data source named with other pairs after it.
  static std::optional<Text> Resolve(TextView name, TextView rest);

 private:
  std::unordered_map<Text, Text, IgnoreCaseHash, IgnoreCaseEqual> by_name_;
};

// Pins a table for the calling thread for the life of the object: the data sources of one call.
class ScopedDataSources {
 public:
  explicit ScopedDataSources(std::shared_ptr<const DataSources> table);
  ~ScopedDataSources();
  ScopedDataSources(const ScopedDataSources&) = delete;
  ScopedDataSources& operator=(const ScopedDataSources&) = delete;

 private:
  std::shared_ptr<const DataSources> table_;
  const std::shared_ptr<const DataSources>* previous_;
};

}  // namespace kalvune::ado
