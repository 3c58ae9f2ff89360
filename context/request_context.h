// The request context of a public object: its parser, its data source and its language code,
// rebuilt at the start of every public operation that works on the database.
#pragma once

#include "context/data_source.h"

namespace kalvune {

class RequestContext {
 public:
  RequestContext() = default;
  // Releases the data source first, then the parser.
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  // Parses sDsn into a new parser, binds a new data source to it, and takes the language code.
  // A failure leaves what the steps before it replaced (see the data source's documentation).
  void OpenContext(TextView sDsn);

  const Ref<CParse>& RequestParser() const { return request_parser_; }
  const Ref<CDataSource>& RequestSource() const { return request_source_; }
  const Text& RequestLanguage() const { return request_language_; }

 private:
  Ref<CParse> request_parser_;
  Ref<CDataSource> request_source_;
  Text request_language_;
};

}  // namespace kalvune
