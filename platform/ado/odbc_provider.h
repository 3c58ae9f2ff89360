// The ODBC provider: every connect string that names no other provider goes whole to the
// driver manager (unixODBC, the wide API, UTF-16 throughout).
//
// Stored procedures are called as {call name(?,...)} with their parameters bound by position.
// Values come back as: integers that fit 32 bits Int32, larger ones doubles; REAL/FLOAT/DOUBLE
// doubles; NUMERIC/DECIMAL doubles; character data text; DATE/TIME/TIMESTAMP dates; BIT
// booleans; binary data byte arrays. The provider properties are the driver's SQLGetInfo answers.
//
// psqlODBC reads its driver options from odbcinst.ini: point ODBCSYSINI at the project's config
// folder (config/odbcinst.ini) to keep its communication log off.
#pragma once

#include <memory>

#include "platform/ado/provider.h"

namespace kalvune::ado {

inline constexpr char16_t kOdbcProviderName[] = u"Kalvune ODBC Provider";

std::shared_ptr<Provider> MakeOdbcProvider();

// True when the provider prepares `sql` (and keeps it prepared) rather than running it directly:
// a statement on rows, its first word SELECT, INSERT, UPDATE or DELETE.
bool OdbcPrepares(TextView sql);

}  // namespace kalvune::ado
