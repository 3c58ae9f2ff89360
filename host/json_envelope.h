// The JSON envelope in which the host answers a call.
//
//   success: {"ok":true,"type":T,"value":V}
//            {"ok":true,"type":T,"value":V,"handled":{"number":N,"source":S,"description":D}}
//   failure: {"ok":false,"error":{"number":N,"hresult":"0x800403EA","source":S,"description":D}}
//
// T names the variant type of the result: "empty" and "null" (V null), "bool", "int", "double",
// "currency" (V the amount as a number), "date" (V "YYYY-MM-DDTHH:MM:SS"), "string", "object" or
// "array" (a byte array, V its bytes as numbers). An object becomes JSON by what it is: a
// Collection is the array of its items in order, an object of a class that the type library
// describes is a JSON object of its readable properties by name, any other object is a JSON
// object that names its class ({"class":"..."}), and no object (Nothing) is null.
// "handled" is there when the method handled a failure itself (its error handler caught an error
// and the method still answered, with a text or a blank row): V is what it answered, and the
// member tells a caller that it stands for a failure rather than data.
// N is the error's number as a 32-bit signed integer, hresult the failure code by which a caller
// across the module boundary sees it.
#pragma once

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "host/call_runner.h"
#include "host/type_catalog.h"
#include "platform/automation/error.h"

namespace kalvune::host {

// The name of a value's type in the envelope ("int", "string", ...).
const char* EnvelopeTypeName(const Variant& value);

// The value as JSON (V of the envelope). Objects nested deeper than 32 levels (a collection that
// holds itself) raise 5.
nlohmann::json ValueToJson(const Variant& value, const TypeCatalog& catalog);

// The envelope of a call that returned, as compact JSON text: its value, and "handled" when the
// method handled a failure itself. A text value is written straight from UTF-16 into the
// envelope: a large answer is held once as the call's value and once as the envelope, never as a
// third copy in between. Raises 7 (out of memory) when the envelope would take more than
// `ceiling` bytes, before it takes any.
std::string SuccessEnvelope(const CallOutcome& outcome, const TypeCatalog& catalog,
                            std::size_t ceiling = std::numeric_limits<std::size_t>::max());
nlohmann::json ErrorEnvelope(const AutomationError& error);

// JSON text as the host writes it: compact unless `indent` is given, and text that is not valid
// UTF-8 written with replacement characters rather than failing.
std::string JsonText(const nlohmann::json& value, int indent = -1);

// "0x800403EA": the failure code of an error number, as the envelope writes it.
std::string FailureCodeText(std::int32_t number);

}  // namespace kalvune::host
