// The evaluation of one indicator group, GetZBResult of both public classes: its formula read
// from t_qy_RptGroup, its value computed by the formula calculator ("Fornex.ExpRep").
#pragma once

#include <cstdint>

#include "context/request_context.h"

namespace kalvune {

// Where an evaluation tells the object context that its work is done: CUserZBInfo does so
// before it builds the request context, CZBResult right after.
enum class CompletionPoint { kBeforeContext, kAfterContext };

// Checks the property string `props`, builds a new request context from it and answers the
// calculator's value of the group's formula. Never raises: no value gives the translated
// "没有数据", any failure the translated "计算错误,请重试".
Variant EvaluateIndicator(RequestContext& context, TextView props, std::int32_t group_id,
                          CompletionPoint completion);

// The formula of the group of style 4 with that id, or the empty text when there is none.
Text ReadFormula(const RequestContext& context, std::int32_t group_id);

// The calculator's value of `formula`, unchanged; the calculator receives props under the keys
// "CurPropsString" and "DefPropsString" of a ValueDictionary.
Variant CalcResult(TextView props, TextView formula);

}  // namespace kalvune
