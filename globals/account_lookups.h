// Account look-ups and the accounting database's stored procedures.
//
// Each procedure reads the data source's Connection exactly once, runs one request on that new
// connection and releases it when it ends. Only NextInterID handles errors; the others let every
// error of the connection, the provider or a conversion reach the caller unchanged.
#pragma once

#include <cstdint>

#include "context/data_source.h"

namespace kalvune::globals {

// True when t_AcctGroup holds at least one row with FGroupID = group_id.
bool AcctGroupExists(const Ref<CDataSource>& source, std::int32_t group_id);

// The FDetail flag of the account (0 false, any other number true). An account that t_Account
// does not hold raises 3021; a NULL flag raises 94.
bool AccountHasDetail(const Ref<CDataSource>& source, std::int32_t account_id);

// Calls sp_PeriodFromDate(date, out, out) with its parameters bound by position: writes the first
// output to `first_output` and returns the second. The first output is written before the second
// is converted, so it survives a failure of that conversion.
std::int32_t PeriodFromDate(const Ref<CDataSource>& source, Date date, std::int32_t& first_output);

// Calls GetICMaxNum(@TableName, @FInterID output) and returns the @FInterID it puts out; -1 on any
// failure, which nothing reaches the caller of (a put-out -1 looks the same).
std::int32_t NextInterID(const Ref<CDataSource>& source, TextView table_name);

}  // namespace kalvune::globals
