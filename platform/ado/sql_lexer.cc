/*
 * Splits a statement's text into tokens, each starting where the previous one ended, and builds
 * three readers on that scan. Next tries space and comments first, then literals, quoted names,
 * dollar bodies, parameters, numbers and words, and takes one character as a symbol when nothing
 * else fits. TextOnlyReads and ShapeOf look only at token kinds, so text inside literals, quoted
 * names and comments never counts as SQL.
 */
#include "platform/ado/sql_lexer.h"

namespace kalvune::ado {

namespace {

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Any character above 0x7F starts a word, so names in other scripts lex as one word.
bool IsWordStart(char16_t c) {
  return c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c > 0x7F;
}
bool IsWordPart(char16_t c) { return IsWordStart(c) || IsDigit(c) || c == u'$'; }

}  // namespace

std::size_t SqlLexer::SkipSpace(std::size_t at) const {
  while (at < sql_.size()) {
    const char16_t c = sql_[at];
    if (IsSpace(c)) {
      ++at;
    } else if (c == u'-' && at + 1 < sql_.size() && sql_[at + 1] == u'-') {
      const std::size_t line_end = sql_.find(u'\n', at);
      at = line_end == TextView::npos ? sql_.size() : line_end + 1;
    } else if (c == u'/' && at + 1 < sql_.size() && sql_[at + 1] == u'*') {
      const std::size_t close = sql_.find(u"*/", at + 2);
      at = close == TextView::npos ? sql_.size() : close + 2;
    } else {
      break;
    }
  }
  return at;
}

// `at` is the opening character; the result is one past the closing one, or the text's size when
// the quote never closes. For 'it''s', the quote after t has another right behind it, so both are
// stepped over.
std::size_t SqlLexer::SkipQuoted(std::size_t at, char16_t close, bool backslash_escapes) const {
  for (++at; at < sql_.size(); ++at) {
    if (backslash_escapes && sql_[at] == u'\\') {
      ++at;
    } else if (sql_[at] == close) {
      // A doubled closing character stands for itself (except after "]").
      if (close != u']' && at + 1 < sql_.size() && sql_[at + 1] == close) {
        ++at;
      } else {
        return at + 1;
      }
    }
  }
  return sql_.size();
}

std::size_t SqlLexer::SkipDollarQuoted(std::size_t at) const {
  std::size_t tag_end = at + 1;
  while (tag_end < sql_.size() && sql_[tag_end] != u'$' && IsWordPart(sql_[tag_end])) ++tag_end;
  if (tag_end >= sql_.size() || sql_[tag_end] != u'$') return TextView::npos;
  if (tag_end > at + 1 && IsDigit(sql_[at + 1])) return TextView::npos;  // $1 is a parameter
  // The tag includes both dollars, so $t$ closes only at the next $t$ and an empty tag $$ at the
  // next $$.
  const TextView tag = sql_.substr(at, tag_end + 1 - at);
  const std::size_t close = sql_.find(tag, tag_end + 1);
  return close == TextView::npos ? sql_.size() : close + tag.size();
}

bool SqlLexer::Next(SqlToken& token) {
  if (at_ >= sql_.size()) return false;
  const std::size_t begin = at_;
  const char16_t c = sql_[at_];
  const auto take = [&](SqlToken::Kind kind, std::size_t end) {
    token = {kind, begin, end};
    at_ = end;
    return true;
  };
  const char16_t next = at_ + 1 < sql_.size() ? sql_[at_ + 1] : u'\0';
  if (const std::size_t space_end = SkipSpace(at_); space_end > at_) {
    return take(SqlToken::Kind::kSpace, space_end);
  }
  if (c == u'\'') return take(SqlToken::Kind::kString, SkipQuoted(at_, u'\'', false));
  if ((c == u'E' || c == u'e') && next == u'\'') {
    return take(SqlToken::Kind::kString, SkipQuoted(at_ + 1, u'\'', true));
  }
  if (c == u'"') return take(SqlToken::Kind::kQuotedName, SkipQuoted(at_, u'"', false));
  if (c == u'`') return take(SqlToken::Kind::kQuotedName, SkipQuoted(at_, u'`', false));
  if (c == u'[') return take(SqlToken::Kind::kQuotedName, SkipQuoted(at_, u']', false));
  // A dollar body is tried first; when none starts here, $1 or $name falls through to the
  // parameter rule below.
  if (c == u'$') {
    if (const std::size_t end = SkipDollarQuoted(at_); end != TextView::npos) {
      return take(SqlToken::Kind::kString, end);
    }
  }
  // Checked before parameters, so x::int gives the word x, the symbol ::, then the word int, and
  // never a parameter :int.
  if (c == u':' && next == u':') return take(SqlToken::Kind::kSymbol, at_ + 2);  // a cast
  if (c == u'?' || ((c == u'$' || c == u':' || c == u'@') && IsWordPart(next))) {
    std::size_t end = at_ + 1;
    while (end < sql_.size() && IsWordPart(sql_[end])) ++end;
    return take(SqlToken::Kind::kParameter, end);
  }
  if (IsDigit(c) || (c == u'.' && IsDigit(next))) {
    std::size_t end = at_;
    if (c == u'0' && (next == u'x' || next == u'X')) {
      end += 2;
      while (end < sql_.size() && (IsDigit(sql_[end]) || IsWordStart(sql_[end]))) ++end;
      return take(SqlToken::Kind::kNumber, end);
    }
    while (end < sql_.size() && IsDigit(sql_[end])) ++end;
    if (end < sql_.size() && sql_[end] == u'.') {
      ++end;
      while (end < sql_.size() && IsDigit(sql_[end])) ++end;
    }
    // The exponent is taken only when digits follow the e and its optional sign; otherwise end
    // stays at the e and the check below makes 1e a word.
    if (end < sql_.size() && (sql_[end] == u'e' || sql_[end] == u'E')) {
      std::size_t exponent = end + 1;
      if (exponent < sql_.size() && (sql_[exponent] == u'+' || sql_[exponent] == u'-')) ++exponent;
      if (exponent < sql_.size() && IsDigit(sql_[exponent])) {
        end = exponent;
        while (end < sql_.size() && IsDigit(sql_[end])) ++end;
      }
    }
    // "1abc" is no number a dialect agrees on: one word, left alone.
    if (end < sql_.size() && IsWordPart(sql_[end])) {
      while (end < sql_.size() && IsWordPart(sql_[end])) ++end;
      return take(SqlToken::Kind::kWord, end);
    }
    return take(SqlToken::Kind::kNumber, end);
  }
  if (IsWordStart(c)) {
    std::size_t end = at_ + 1;
    while (end < sql_.size() && IsWordPart(sql_[end])) ++end;
    return take(SqlToken::Kind::kWord, end);
  }
  return take(SqlToken::Kind::kSymbol, at_ + 1);
}

// Empty when the first token past space and comments is not a word, as with (SELECT 1), or when
// there is no such token.
TextView FirstWord(TextView sql) {
  SqlLexer lexer(sql);
  for (SqlToken token; lexer.Next(token);) {
    if (token.kind == SqlToken::Kind::kSpace) continue;
    return token.kind == SqlToken::Kind::kWord ? lexer.text(token) : TextView();
  }
  return {};
}

bool TextOnlyReads(TextView sql) {
  const TextView first = FirstWord(sql);
  bool reads = false;
  for (TextView verb : {u"SELECT", u"WITH", u"VALUES", u"TABLE", u"SHOW"}) {
    reads = reads || EqualsIgnoreCase(first, verb);
  }
  if (!reads) return false;
  // A second pass checks every word token: one writer word anywhere, such as UPDATE in FOR UPDATE,
  // makes the statement no read.
  SqlLexer lexer(sql);
  for (SqlToken token; lexer.Next(token);) {
    if (token.kind != SqlToken::Kind::kWord) continue;
    const TextView word = lexer.text(token);
    for (TextView writer : {u"INTO", u"INSERT", u"UPDATE", u"DELETE", u"MERGE"}) {
      if (EqualsIgnoreCase(word, writer)) return false;
    }
  }
  return true;
}

namespace {

// True when the statement's first word is one of a statement that reads or changes rows.
bool ReadsOrChangesRows(TextView sql) {
  const TextView first = FirstWord(sql);
  for (TextView verb : {u"SELECT", u"WITH", u"VALUES", u"INSERT", u"UPDATE", u"DELETE"}) {
    if (EqualsIgnoreCase(first, verb)) return true;
  }
  return false;
}

// The value of a number token that is a plain decimal integer of 32 bits, with `negative` sign.
bool Int32Of(TextView digits, bool negative, std::int32_t& value) {
  // Ten digits fit the 64-bit accumulator before the range check; 2147483648 passes the length
  // test but fails the range, while -2147483648 fits.
  if (digits.empty() || digits.size() > 10) return false;
  std::int64_t number = 0;
  for (char16_t c : digits) {
    if (!IsDigit(c)) return false;
    number = number * 10 + (c - u'0');
  }
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return false;
  value = static_cast<std::int32_t>(number);
  return true;
}

}  // namespace

StatementShape ShapeOf(TextView sql, Placeholder placeholder) {
  if (!ReadsOrChangesRows(sql)) return {Text(sql), {}};
  StatementShape shape;
  shape.text.reserve(sql.size());
  SqlLexer lexer(sql);
  // The last two tokens that were not space: a comparison ends in "=", "<" or ">"; a sign may
  // stand between it and the number.
  TextView last, sign;
  for (SqlToken token; lexer.Next(token);) {
    const TextView text = lexer.text(token);
    // A single marker anywhere sends back the whole text unchanged, dropping what was shaped so
    // far.
    if (token.kind == SqlToken::Kind::kParameter) return {Text(sql), {}};
    // Space and comments are copied but leave `last` and `sign` alone, so = - 5 still reads as a
    // comparison, a sign and a number.
    if (token.kind == SqlToken::Kind::kSpace) {
      shape.text.append(text);
      continue;
    }
    // Every comparison operator lexes as one-character symbols ending in =, < or >: <> ends in >,
    // while != and >= end in =.
    const bool compares = last == u"=" || last == u"<" || last == u">";
    std::int32_t number = 0;
    if (token.kind == SqlToken::Kind::kNumber && compares && Int32Of(text, sign == u"-", number)) {
      // rfind finds the sign just copied; erasing from there also drops the space after it, so a =
      // - 5 becomes a = ?.
      if (!sign.empty()) {
        // The sign goes with the number: drop it from the text written so far.
        shape.text.erase(shape.text.rfind(sign));
      }
      shape.numbers.push_back(number);
      if (placeholder == Placeholder::kQuestionMark) {
        shape.text += u'?';
      } else {
        shape.text += u'$';
        shape.text += DecimalText(static_cast<std::int64_t>(shape.numbers.size()));
      }
      // Clearing `last` keeps a = 1 - 2 from taking the 2: after 1, the - is neither a sign nor a
      // comparison.
      last = sign = TextView();
      continue;
    }
    shape.text.append(text);
    const bool is_sign = (text == u"-" || text == u"+") && sign.empty() &&
                         (last == u"=" || last == u"<" || last == u">");
    if (is_sign) {
      sign = text;  // `last` stays the comparison
    } else {
      last = text;
      sign = TextView();
    }
  }
  return shape;
}

}  // namespace kalvune::ado
