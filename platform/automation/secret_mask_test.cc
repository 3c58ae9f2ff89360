/*
 * Tests both masking rules on tables of cases: key-based masking in property strings, braced
 * connect strings and free text, and value-based masking of one known secret.
 */
#include "platform/automation/secret_mask.h"

#include <gtest/gtest.h>

#include <vector>

namespace kalvune {
namespace {

TEST(MaskSecretsTest, HidesTheValuesOfSecretKeysWhereverTheyStand) {
  struct Case {
    const char16_t* text;
    const char16_t* masked;
  };
  // "PWD={a;b=c}" masks the whole braced group with its closing brace, "Pwd=" with no value still
  // receives "***", and the SQLite string has "=" signs under keys that name no secret and comes
  // back unchanged.
  const std::vector<Case> cases = {
      {u"ConnectString={Driver=PostgreSQL Unicode;Server=db;Uid=app;Pwd=s3cret};UserID=3",
       u"ConnectString={Driver=PostgreSQL Unicode;Server=db;Uid=app;Pwd=***};UserID=3"},
      {u"Password = hunter2;Language=CHS", u"Password = ***;Language=CHS"},
      {u"PWD={a;b=c};UserID=1", u"PWD=***;UserID=1"},
      {u"x=1;DbPassword=p;y=2", u"x=1;DbPassword=***;y=2"},
      {u"AccessToken=abc", u"AccessToken=***"},
      {u"client_secret=abc;ApiKey=k", u"client_secret=***;ApiKey=***"},
      {u"login failed for Uid=app Pwd=abc", u"login failed for Uid=app Pwd=***"},
      {u"Pwd=", u"Pwd=***"},
      {u"Provider=SQLite;Data Source=/var/db/demo.db;UserID=3",
       u"Provider=SQLite;Data Source=/var/db/demo.db;UserID=3"},
      {u"no pairs here", u"no pairs here"},
      {u"", u""},
      {u"Pwd=a=b;c=d", u"Pwd=***;c=d"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecrets(c.text), Text(c.masked)) << ToUtf8(c.text);
}

TEST(MaskKnownSecretTest, HidesEveryOccurrenceOfASecretOfThreeCharactersOrMore) {
  struct Case {
    const char16_t* text;
    const char16_t* secret;
    const char16_t* masked;
  };
  // "aaaa" shows that a search resumes after the written mask rather than one unit later, and the
  // last case shows that a secret found only by key is left to MaskSecrets.
  const std::vector<Case> cases = {
      {u"database \"s3cret\" does not exist", u"s3cret", u"database \"***\" does not exist"},
      {u"s3cret and s3cret", u"s3cret", u"*** and ***"},
      {u"aaaa", u"aaa", u"***a"},
      {u"a secret quoted as is", u"ab", u"a secret quoted as is"},  // too short to look for
      {u"nothing to hide", u"", u"nothing to hide"},
      {u"Pwd=other", u"s3cret", u"Pwd=other"},  // only the value given
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskKnownSecret(c.text, c.secret), Text(c.masked)) << ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace kalvune
