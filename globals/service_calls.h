// Calls to the suite's logging and security services.
//
// Each call creates its own service object and releases it before it returns. The request is
// identified to the services by the raw property string of the data source's parser. The log
// manager is created through the class registry; the log service and the security service are
// created inside the caller's object context.
#pragma once

#include <cstdint>
#include <optional>

#include "context/data_source.h"

namespace kalvune::globals {

// Writes the current error and `text` to the log manager ("Lumvar.LogManager"). May run inside an
// error handler: raises nothing, and on return the current error has the number, source and
// description it had on entry, also when nothing could be logged.
void LogErrorText(TextView text);

// Writes a record through the log service ("Oskrun.LogServer"): the property string, the text,
// the number and, when given (an empty text counts), the extra text. Returns the service's answer
// as a boolean, and false when anything fails: no object context, no service, no data source or
// parser, a failing call or an answer that is no boolean. Raises nothing; like any error handler
// it leaves no current error behind.
bool WriteServerLog(const Ref<CDataSource>& source, TextView text, std::int32_t number,
                    const std::optional<Text>& extra = std::nullopt);

// The user id that the security service ("Oskrun.SecurityInfo") reads from the property string.
// Every failure reaches the caller unchanged.
std::int32_t QueryCurrentUserID(const Ref<CDataSource>& source);

// Whether the request's user is an administrator, as the security service answers it, converted
// to a 32-bit integer: a boolean true becomes -1. Every failure reaches the caller unchanged.
std::int32_t QueryIsAdministrator(const Ref<CDataSource>& source);

}  // namespace kalvune::globals
