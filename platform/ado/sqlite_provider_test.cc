// How the SQLite provider opens files: names, never URIs or links, one pool entry per file, and
// a file replaced under the pool opened afresh; and how its kept statements follow the schema.
#include "platform/ado/sqlite_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/ado/field.h"
#include "platform/ado/recordset.h"
#include "platform/ado/session_pool.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/test_databases.h"

namespace kalvune::ado {
namespace {

namespace fs = std::filesystem;
using testing::RaisesAutomationError;

// A folder with two databases, "allowed.db" and "other.db", each naming itself in t_User, and
// the working folder set to it.
class SqliteFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("kalvune-sqlite-files");
    previous_ = fs::current_path();
    fs::current_path(dir_);
    MakeDatabase("allowed.db", "allowed");
    MakeDatabase("other.db", "other");
    SessionPool::Instance().Clear();
  }
  void TearDown() override {
    SessionPool::Instance().Clear();
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  void MakeDatabase(const std::string& file, const std::string& name) const {
    Ref<Connection> connection = New<Connection>();
    connection->Open(u"Provider=SQLite;Mode=Create;Data Source=" +
                     FromUtf8((dir_ / file).string()));
    connection->Execute(u"CREATE TABLE t_User (FName TEXT)");
    connection->Execute(u"INSERT INTO t_User VALUES ('" + FromUtf8(name) + u"')");
  }

  // The name the database opened by `data_source` gives itself.
  static Text NameIn(const Text& data_source) {
    Ref<Connection> connection = New<Connection>();
    connection->Open(u"Provider=SQLite;Data Source=" + data_source);
    connection->set_cursor_location(adUseClient);
    return ToText(connection->Execute(u"SELECT FName FROM t_User")
                      ->Fields()
                      ->Item(Variant(std::int32_t{0}))
                      ->Value());
  }

  fs::path dir_;
  fs::path previous_;
};

// A pooled session looks at the file at its path again at most every tenth of a second.
constexpr std::chrono::milliseconds kPastTheRecheck{150};

TEST_F(SqliteFilesTest, ADataSourceIsAFileNameNeverAUri) {
  // Read as URIs, both would open other.db.
  EXPECT_EQ(NameIn(u"file:other.db#/../allowed.db"), u"allowed");
  EXPECT_THAT([] { NameIn(u"file:other.db"); },
              RaisesAutomationError(kalvune::error::kProviderFailure, kSqliteProviderName))
      << "no file is called \"file:other.db\"";
}

TEST_F(SqliteFilesTest, ASymbolicLinkIsNotOpenedEvenWhenSwappedInAfterAnOpen) {
  EXPECT_EQ(NameIn(u"allowed.db"), u"allowed");  // the pool now holds a session of it
  fs::rename(dir_ / "allowed.db", dir_ / "moved.db");
  fs::create_symlink(dir_ / "other.db", dir_ / "allowed.db");
  std::this_thread::sleep_for(kPastTheRecheck);
  EXPECT_THAT([] { NameIn(u"allowed.db"); },
              RaisesAutomationError(kalvune::error::kProviderFailure, kSqliteProviderName))
      << "the pooled session is dropped and the link refused";
}

TEST_F(SqliteFilesTest, TwoSpellingsOfOnePathShareOnePoolEntry) {
  const PoolStatistics before = SessionPool::Instance().statistics();
  NameIn(u"allowed.db");
  NameIn(u"./././allowed.db");
  NameIn(FromUtf8((dir_ / "sub" / ".." / "allowed.db").string()));
  const PoolStatistics after = SessionPool::Instance().statistics();
  EXPECT_EQ(after.connects - before.connects, 1);
  EXPECT_EQ(after.reuses - before.reuses, 2);
}

TEST_F(SqliteFilesTest, AFileReplacedUnderThePoolIsOpenedAfresh) {
  EXPECT_EQ(NameIn(u"allowed.db"), u"allowed");
  // A changed copy put in its place, as a deployment would.
  fs::copy_file(dir_ / "other.db", dir_ / "copy.db");
  fs::rename(dir_ / "copy.db", dir_ / "allowed.db");
  std::this_thread::sleep_for(kPastTheRecheck);
  EXPECT_EQ(NameIn(u"allowed.db"), u"other");
}

// A table made again with other column types: the pooled session's kept statement reads the
// values as the new declaration says, as a fresh session would.
TEST(SqliteSchemaTest, AKeptStatementReadsAColumnAsItIsDeclaredNow) {
  testing::TempSqliteDatabase database;
  database.RunSql("CREATE TABLE t_Flag (FFlag INTEGER); INSERT INTO t_Flag VALUES (1);");
  const auto flag = [&] {
    Ref<Connection> connection = New<Connection>();
    connection->Open(database.ConnectString());
    return connection->Execute(u"SELECT FFlag FROM t_Flag")->Fields()->Item(Variant(u"FFlag"));
  };
  EXPECT_EQ(flag()->Value(), Variant(std::int32_t{1}));
  database.RunSql(
      "DROP TABLE t_Flag; CREATE TABLE t_Flag (FFlag BOOLEAN); "
      "INSERT INTO t_Flag VALUES (1);");
  const Ref<Field> now = flag();
  EXPECT_EQ(now->Value(), Variant(true));
  EXPECT_EQ(now->Type(), adBoolean);
}

// A statement that differs from another by the numbers it compares with shares its prepared
// statement, and answers exactly as written: its values, its column names, text comparisons.
TEST(SqliteSchemaTest, StatementsThatDifferByTheirNumbersAnswerAsWritten) {
  testing::TempSqliteDatabase database;
  database.RunSql(
      "CREATE TABLE t_Person (FID INTEGER, FName TEXT);"
      "INSERT INTO t_Person VALUES (1, 'one'), (2, 'two'), (3, '5');");
  Ref<Connection> connection = New<Connection>();
  connection->Open(database.ConnectString());
  const auto answer = [&](const Text& sql) {
    const Ref<Recordset> rows = connection->Execute(sql);
    Text out = rows->Fields()->Item(Variant(std::int32_t{0}))->Name() + u":";
    for (; !rows->eof(); rows->MoveNext()) {
      out += ToText(rows->Fields()->Item(Variant(std::int32_t{0}))->Value()) + u";";
    }
    return out;
  };
  struct Case {
    const char16_t* sql;
    const char16_t* answer;
  };
  const Case cases[] = {
      {u"SELECT FName FROM t_Person WHERE FID=1", u"FName:one;"},
      {u"SELECT FName FROM t_Person WHERE FID=2", u"FName:two;"},
      {u"SELECT FName FROM t_Person WHERE FID=-2", u"FName:"},
      {u"SELECT FID=2 FROM t_Person WHERE FID=2", u"FID=2:1;"},
      {u"SELECT FID=3 FROM t_Person WHERE FID=3", u"FID=3:1;"},
      {u"SELECT FID FROM t_Person WHERE FName=5", u"FID:3;"},
      {u"SELECT FID FROM t_Person WHERE FID>1 ORDER BY 1 DESC", u"FID:3;2;"},
      {u"SELECT FID FROM t_Person WHERE FID>2 ORDER BY 1 DESC", u"FID:3;"},
  };
  for (int round = 0; round < 2; ++round) {  // prepared, then kept
    for (const Case& c : cases) EXPECT_EQ(answer(c.sql), c.answer) << ToUtf8(c.sql);
  }
}

// SQLite reads a text up to its first NUL character; a text whose numbers lie past it has no
// statement to share, and runs as written: nothing.
TEST(SqliteSchemaTest, NumbersPastANulCharacterRunNothing) {
  using namespace std::string_view_literals;
  testing::TempSqliteDatabase database;
  database.RunSql("CREATE TABLE t_Person (FID INTEGER);");
  const std::unique_ptr<Session> session =
      MakeSqliteProvider()->Connect(u"Data Source=" + FromUtf8(database.path().string()), u"", u"");
  for (int round = 0; round < 2; ++round) {
    StatementRequest request;
    request.text = Text(u"\0SELECT FID FROM t_Person WHERE FID = 1"sv);
    EXPECT_EQ(session->Execute(request).rows, nullptr);
  }
}

}  // namespace
}  // namespace kalvune::ado
