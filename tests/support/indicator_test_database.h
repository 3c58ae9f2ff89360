// Test support: the small indicator database of the component's tests, on SQLite or on the
// shared throw-away PostgreSQL server.
#pragma once

#include <memory>
#include <string>

#include "platform/automation/text.h"
#include "tests/support/backend.h"
#include "tests/support/postgres_server.h"
#include "tests/support/test_databases.h"

namespace kalvune::testing {

class IndicatorTestDatabase {
 public:
  // The fixture's tables, filled; null when the backend is not available (PostgreSQL not
  // installed here).
  static std::unique_ptr<IndicatorTestDatabase> Open(Backend backend);
  ~IndicatorTestDatabase();

  Text ConnectString() const;
  void RunSql(const std::string& sql) const;

  // Lets t_qy_RptGroup hold a group without a name (until this object ends) and gives one, id 6,
  // to the user.
  void AddGroupWithoutName(int user);

  // A property string for this database, user 1, in the given language.
  Text Dsn(TextView language = u"CHS", TextView user = u"1") const;

 private:
  explicit IndicatorTestDatabase(Backend backend);

  Backend backend_;
  std::unique_ptr<TempSqliteDatabase> sqlite_;
  bool null_group_names_ = false;
};

}  // namespace kalvune::testing
