// ShapeVerdicts: what the process has learnt of statement shapes (sql_lexer.h's ShapeOf).
//
//   std::optional<bool> serves = ShapeVerdicts::Instance().Find(shape.text);
//   if (serves == false) run the text as written;
//   ... prepare the shape, and tell what the database made of it:
//   ShapeVerdicts::Instance().Record(shape.text, answers_as_its_texts);
//
// A shape serves its texts when the database prepares it and it answers as they do; when it does
// not (a parameter where the grammar takes none, a column named by its own text, "x=1"), its
// texts run as written from then on. Whether a shape serves is told by its text and the
// database's grammar, not by one session, so the verdict is kept for the process: a fresh
// session prepares each statement once, not twice. A shape that fails to prepare where its text
// fails too (a missing table) has no verdict: it says nothing of the shape. The providers write
// their placeholders differently (? and $1), so their shapes never meet. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/automation/text.h"

namespace kalvune::ado {

class ShapeVerdicts {
 public:
  static ShapeVerdicts& Instance();

  // True when the shape serves its texts, false when they run as written, empty when not known.
  std::optional<bool> Find(const Text& shape) const;
  void Record(const Text& shape, bool serves);

 private:
  static constexpr std::size_t kLimit = 4096;  // past it, verdicts are learnt again as they come

  mutable std::mutex mutex_;
  std::unordered_map<Text, bool> verdicts_;
};

}  // namespace kalvune::ado
