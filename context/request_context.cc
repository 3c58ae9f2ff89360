#include "context/request_context.h"

namespace kalvune {

RequestContext::~RequestContext() {
  request_source_.reset();
  request_parser_.reset();
}

void RequestContext::OpenContext(TextView sDsn) {
  // Each member is replaced as its step completes, so a failure leaves the earlier steps' work
  // in place: a duplicate key leaves the new, partly filled parser beside the old data source
  // and language; a missing "Language" leaves the new parser and data source.
  request_parser_ = New<CParse>();
  request_parser_->ParseString(sDsn);
  request_source_ = New<CDataSource>();
  request_source_->SetParseObject(request_parser_);
  request_language_ = request_source_->ParseObject()->LanguageID();
}

}  // namespace kalvune
