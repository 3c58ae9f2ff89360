// SqlLexer: the tokens of a statement's text, as far as the data access layer needs to read it.
//
//   SqlLexer lexer(u"SELECT FName FROM t_User -- the names\nWHERE FUserID=7");
//   for (SqlToken token; lexer.Next(token);) { ... lexer.text(token) ... }
//
// It tells words (keywords and names), numbers, string literals, quoted names, parameter
// markers and other symbols apart, and white space and comments from all of them, in the common
// ground of the dialects the layer meets (SQLite, PostgreSQL, SQL Server): '...' literals with ''
// inside, E'...' with backslash escapes, $tag$...$tag$ bodies, "..." [...] and `...` names,
// -- and /* */ comments (not nested). Every character of the text belongs to exactly one token,
// so a rewrite that copies the tokens it leaves alone keeps the rest of the text as it was.
// What the lexer cannot know for certain (a dialect's own quirks) its users check against the
// database itself where it matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::ado {

struct SqlToken {
  enum class Kind {
    kSpace,       // white space and comments
    kWord,        // a keyword or a name
    kNumber,      // 12, 3.5, .5, 1e-3, 0x1F
    kString,      // a literal in single quotes (E'...' and $tag$...$tag$ included)
    kQuotedName,  // "a name", [a name], `a name`
    kParameter,   // ?, ?3, $1, :name, @name
    kSymbol,      // one character of anything else: = ( , ; ...
  };
  Kind kind = Kind::kSymbol;
  std::size_t begin = 0;
  std::size_t end = 0;
};

class SqlLexer {
 public:
  explicit SqlLexer(TextView sql) : sql_(sql) {}

  // The next token; false at the end of the text.
  bool Next(SqlToken& token);
  TextView text(const SqlToken& token) const {
    return sql_.substr(token.begin, token.end - token.begin);
  }

 private:
  std::size_t SkipSpace(std::size_t at) const;
  std::size_t SkipQuoted(std::size_t at, char16_t close, bool backslash_escapes) const;
  // The end of a $tag$...$tag$ body that starts at `at`, or npos when none starts there.
  std::size_t SkipDollarQuoted(std::size_t at) const;

  TextView sql_;
  std::size_t at_ = 0;
};

// True when the statement's text only reads: its first word is SELECT, WITH, VALUES, TABLE or
// SHOW, and none of the words INTO, INSERT, UPDATE, DELETE or MERGE stands in it outside literals,
// quoted names and comments (SELECT ... INTO makes a table; WITH may hold a write; SELECT ... FOR
// UPDATE locks rows). A read that calls a function that writes is told by the database itself
// (Session::RetryOutsideSnapshot).
bool TextOnlyReads(TextView sql);

// The first word of the statement (BEGIN, SELECT ...), past white space and comments; empty when
// the text starts with anything else.
TextView FirstWord(TextView sql);

// A statement's text with the numbers it compares with taken out as parameters, so that one
// prepared statement serves every value: "... WHERE FRptGroupID=101" becomes
// "... WHERE FRptGroupID=?" with the number 101. Only an integer that fits 32 bits and stands
// right after a comparison (=, <>, !=, <, >, <=, >=), with its sign, is taken: what a number
// means elsewhere (a column's position in ORDER BY, a length in VARCHAR(20), a LIMIT) stays in
// the text. Only a statement that reads or changes rows is shaped (its first word SELECT, WITH,
// VALUES, INSERT, UPDATE or DELETE): a pragma, a setting, a definition (whose CHECK, view or
// partial index takes no parameters), EXPLAIN and transaction control are left as written, as is
// a text that holds parameter markers already. The database has the last word: a shape that it
// refuses or answers otherwise runs as written (shape_verdicts.h).
struct StatementShape {
  Text text;
  std::vector<std::int32_t> numbers;  // in the order of their placeholders
};
enum class Placeholder { kQuestionMark, kDollarNumber };  // ?, or $1 $2 ...
StatementShape ShapeOf(TextView sql, Placeholder placeholder);

}  // namespace kalvune::ado
