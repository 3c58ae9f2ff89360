/*
 * Checks the lexer and its readers against tables of statements: which texts only read, that
 * tokens tile the whole text in order with the expected kinds, which compared numbers become
 * placeholders, and which statements are left as written. Each case prints its SQL when it fails.
 */
#include "platform/ado/sql_lexer.h"

#include <gtest/gtest.h>

#include <vector>

namespace kalvune::ado {
namespace {

TEST(SqlLexerTest, ReadsAreToldFromWritesByTheirWordsNotTheirLiteralsOrComments) {
  struct Case {
    const char16_t* sql;
    bool reads;
  };
  // Each writer word hidden in a literal, quoted name, dollar body, E-string or comment must be
  // ignored; each false case has a writer word among its words, starts with another verb, or
  // starts with no word at all.
  const Case cases[] = {
      {u"SELECT FName FROM t_User", true},
      {u"  \r\n\tselect 1", true},
      {u"-- a comment\nSELECT 1", true},
      {u"/* SELECT */ SELECT 1", true},
      {u"WITH n AS (SELECT 1 AS x) SELECT x FROM n", true},
      {u"VALUES (1), (2)", true},
      {u"SELECT 'INSERT INTO t' AS FText", true},
      {u"SELECT \"into\" FROM t_Names", true},
      {u"SELECT [update] FROM t_Names", true},
      {u"SELECT $$DELETE FROM t$$", true},
      {u"SELECT E'it\\'s INTO'", true},
      {u"SELECT 1 -- INTO x", true},
      {u"SELECT FName INTO t_Copy FROM t_User", false},
      {u"SELECT FName FROM t_User FOR UPDATE", false},
      {u"WITH gone AS (DELETE FROM t_User RETURNING *) SELECT * FROM gone", false},
      {u"INSERT INTO t_User VALUES (1)", false},
      {u"/* SELECT */ UPDATE t_User SET FName = 'x'", false},
      {u"BEGIN", false},
      {u"SET statement_timeout = 0", false},
      {u"", false},
      {u"-- only a comment", false},
      {u"(SELECT 1)", false},  // told by the database, or run in autocommit: never wrong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextOnlyReads(c.sql), c.reads) << ToUtf8(c.sql);
  }
}

TEST(SqlLexerTest, EveryCharacterBelongsToOneTokenInOrder) {
  // The text holds one of every token form, including an escaped quote in each quote style, so a
  // gap or overlap between any two kinds would show.
  const TextView sql =
      u"SELECT a.b, 'it''s', E'x\\'y', $t$ body $t$, \"q\"\"n\", [br], `bt`, ?2, $1, :n, @v, "
      u"x::int, 0x1F, 1.5e-3, .5, 12abc -- end\n/* c */ FROM t WHERE c >= -3;";
  SqlLexer lexer(sql);
  std::size_t at = 0;
  std::vector<SqlToken::Kind> kinds;
  for (SqlToken token; lexer.Next(token);) {
    // Each token starts where the last ended and is non-empty, and the last ends at the text's
    // size: together they show every character is in exactly one token.
    EXPECT_EQ(token.begin, at);
    EXPECT_GT(token.end, token.begin);
    at = token.end;
    if (token.kind != SqlToken::Kind::kSpace) kinds.push_back(token.kind);
  }
  EXPECT_EQ(at, sql.size());

  const auto tokens_of = [](TextView text) {
    std::vector<std::pair<SqlToken::Kind, Text>> out;
    SqlLexer lexer(text);
    for (SqlToken token; lexer.Next(token);) {
      if (token.kind != SqlToken::Kind::kSpace)
        out.emplace_back(token.kind, Text(lexer.text(token)));
    }
    return out;
  };
  using K = SqlToken::Kind;
  // A doubled quote, a backslash-escaped quote and a quote inside a dollar body each stay within
  // one string token.
  EXPECT_EQ(
      tokens_of(u"'it''s' E'x\\'y' $t$ a'b $t$"),
      (std::vector<std::pair<K, Text>>{
          {K::kString, u"'it''s'"}, {K::kString, u"E'x\\'y'"}, {K::kString, u"$t$ a'b $t$"}}));
  // The two colons of a cast are one symbol, so :int after x is not taken as a parameter.
  EXPECT_EQ(tokens_of(u"?2 $1 :n @v x::int"),
            (std::vector<std::pair<K, Text>>{{K::kParameter, u"?2"},
                                             {K::kParameter, u"$1"},
                                             {K::kParameter, u":n"},
                                             {K::kParameter, u"@v"},
                                             {K::kWord, u"x"},
                                             {K::kSymbol, u"::"},
                                             {K::kWord, u"int"}}));
  // The lexer has no signed numbers: -3 is a symbol and a number, which ShapeOf joins; 12abc is
  // one word.
  EXPECT_EQ(tokens_of(u"0x1F 1.5e-3 .5 12abc -3"),
            (std::vector<std::pair<K, Text>>{{K::kNumber, u"0x1F"},
                                             {K::kNumber, u"1.5e-3"},
                                             {K::kNumber, u".5"},
                                             {K::kWord, u"12abc"},
                                             {K::kSymbol, u"-"},
                                             {K::kNumber, u"3"}}));
  EXPECT_EQ(tokens_of(u"'open"), (std::vector<std::pair<K, Text>>{{K::kString, u"'open"}}))
      << "an unclosed literal runs to the end";
}

TEST(SqlLexerTest, TheNumbersAStatementComparesWithBecomeParameters) {
  struct Case {
    const char16_t* sql;
    const char16_t* shape;  // with ? placeholders
    std::vector<std::int32_t> numbers;
  };
  // <> lexes as < then >, so > stands before -7; spaces between a sign and its number go with the
  // sign; 2147483648 is out of range and 1.5, 0x10 and 1e3 are no plain integers; numbers after
  // ORDER BY, LIMIT, in VARCHAR(20), a literal or a comment stay; the number after a taken one is
  // not compared; an existing ? leaves the text whole.
  const Case cases[] = {
      {u"Select F from t where FRptStyle=4 and FRptGroupID=101",
       u"Select F from t where FRptStyle=? and FRptGroupID=?",
       {4, 101}},
      {u"SELECT a FROM t WHERE a <> -7 OR a >= +3 OR a != 0 OR a<=2147483647",
       u"SELECT a FROM t WHERE a <> ? OR a >= ? OR a != ? OR a<=?",
       {-7, 3, 0, 2147483647}},
      {u"SELECT a FROM t WHERE a = - 5", u"SELECT a FROM t WHERE a = ?", {-5}},
      {u"SELECT a FROM t WHERE a = 2147483648 OR b = 1.5 OR c = 0x10 OR d = 1e3",
       u"SELECT a FROM t WHERE a = 2147483648 OR b = 1.5 OR c = 0x10 OR d = 1e3",
       {}},
      {u"SELECT a FROM t ORDER BY 1 LIMIT 5", u"SELECT a FROM t ORDER BY 1 LIMIT 5", {}},
      {u"SELECT CAST(a AS VARCHAR(20)) FROM t WHERE b = 'x=1' -- c=2\n AND d = 3",
       u"SELECT CAST(a AS VARCHAR(20)) FROM t WHERE b = 'x=1' -- c=2\n AND d = ?",
       {3}},
      {u"SELECT a FROM t WHERE a = 1 - 2", u"SELECT a FROM t WHERE a = ? - 2", {1}},
      {u"SELECT a FROM t WHERE a = ? AND b = 2", u"SELECT a FROM t WHERE a = ? AND b = 2", {}},
  };
  for (const Case& c : cases) {
    const StatementShape shape = ShapeOf(c.sql, Placeholder::kQuestionMark);
    EXPECT_EQ(shape.text, c.shape) << ToUtf8(c.sql);
    EXPECT_EQ(shape.numbers, c.numbers) << ToUtf8(c.sql);
  }
  // Dollar placeholders are numbered in order of appearance, starting at 1.
  EXPECT_EQ(ShapeOf(u"SELECT a FROM t WHERE a=1 AND b=2", Placeholder::kDollarNumber).text,
            u"SELECT a FROM t WHERE a=$1 AND b=$2");
}

// Rows are read or changed by SELECT, WITH, VALUES, INSERT, UPDATE and DELETE, whatever they hold;
// any other statement keeps its numbers.
TEST(SqlLexerTest, OnlyAStatementThatReadsOrChangesRowsIsShaped) {
  // Leading comments are skipped before the first word, and each of the six verbs is shaped
  // whatever follows it.
  const Text shaped[] = {
      u"-- the groups\nselect a from t where a = 1",
      u"WITH w AS (SELECT a FROM t WHERE a > 1) SELECT a FROM w",
      u"VALUES (1 = 1)",
      u"INSERT INTO t (a) SELECT a FROM t WHERE a = 2",
      u"UPDATE t SET a = 1 WHERE a = 2",
      u"/* old */ DELETE FROM t WHERE a = 2",
  };
  for (const Text& sql : shaped) {
    EXPECT_FALSE(ShapeOf(sql, Placeholder::kQuestionMark).numbers.empty()) << ToUtf8(sql);
  }
  // Each starts with a word outside the six verbs, or with a parenthesis, so its numbers stay even
  // where a nested SELECT compares them.
  const Text as_written[] = {
      u"PRAGMA user_version = 7",
      u"PRAGMA cache_size = -4000",
      u"SET geqo_threshold = 9",
      u"CREATE TABLE t (a INTEGER CHECK (a > 0))",
      u"CREATE VIEW v AS SELECT a FROM t WHERE a = 2",
      u"CREATE INDEX i ON t (a) WHERE a > 1",
      u"CREATE TABLE c AS SELECT a FROM t WHERE a = 2",
      u"ALTER TABLE t ADD CONSTRAINT positive CHECK (a > 0)",
      u"CREATE TRIGGER g AFTER INSERT ON t WHEN NEW.a = 5 BEGIN DELETE FROM t WHERE a = 5; END",
      u"DROP INDEX i",
      u"EXPLAIN SELECT a FROM t WHERE a = 2",
      u"BEGIN",
      u"(SELECT a FROM t WHERE a = 2)",
  };
  for (const Text& sql : as_written) {
    const StatementShape shape = ShapeOf(sql, Placeholder::kQuestionMark);
    // Left as written means the exact text comes back, not only an empty list of numbers.
    EXPECT_EQ(shape.text, sql);
    EXPECT_TRUE(shape.numbers.empty()) << ToUtf8(sql);
  }
}

}  // namespace
}  // namespace kalvune::ado
