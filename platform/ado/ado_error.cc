/*
 * Builds the errors that the data access objects raise: the source is "ADODB." followed by the
 * object's name, and the description is chosen by the error number.
 */
#include "platform/ado/ado_error.h"

#include "platform/ado/constants.h"
#include "platform/automation/error.h"

namespace kalvune::ado {

namespace {

// Six numbers get fixed texts here. Any other number falls through to the shared standard
// description, so an unlisted code is still raised with some text.
Text Description(std::int32_t number) {
  switch (number) {
    case kalvune::error::kNoCurrentRecord:
      return u"Either BOF or EOF is True, or the current record has been deleted. Requested "
             u"operation requires a current record.";
    case error::kItemNotFound:
      return u"Item cannot be found in the collection corresponding to the requested name or "
             u"ordinal.";
    case error::kObjectClosed:
      return u"Operation is not allowed when the object is closed.";
    case error::kNoActiveConnection:
      return u"The connection cannot be used to perform this operation. It is either closed or "
             u"invalid in this context.";
    case error::kNotAllowed:
      return u"Operation is not allowed in this context.";
    case error::kBadArgument:
      return u"Arguments are of the wrong type, are out of acceptable range, or are in conflict "
             u"with one another.";
    default:
      return StandardDescription(number);
  }
}

}  // namespace

void RaiseAdoError(std::int32_t number, TextView object) {
  // The source is built on each call, so raising kObjectClosed for u"Recordset" gives the source
  // "ADODB.Recordset" with the closed-object text.
  Raise(number, u"ADODB." + Text(object), Description(number));
}

}  // namespace kalvune::ado
