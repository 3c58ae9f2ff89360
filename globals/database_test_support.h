// Test support for the shared procedures that work on the database: the same tests run on the
// embedded SQLite provider and on PostgreSQL through ODBC.
#pragma once

#include "globals/services_test_support.h"
#include "tests/support/backend_test.h"

namespace kalvune::globals {

// The backend fixture, with requests on its database.
class DatabaseTest : public testing::BackendTest {
 protected:
  // A data source as a request on this database makes it.
  Ref<CDataSource> Source(TextView language = u"CHS", TextView dbms = u"TestDBMS") const {
    return MakeDataSource(u"ConnectString={" + connect_string() + u"};DBMS Name=" + Text(dbms) +
                          u";Language=" + Text(language) + u";UserID=1");
  }
};

}  // namespace kalvune::globals
