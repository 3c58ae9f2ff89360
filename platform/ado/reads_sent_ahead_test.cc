// Reads sent ahead change when a read reaches the database, never what a caller sees: each run
// below answers exactly as the same run does with nothing sent ahead, statement by statement, and
// the statement recorder sees the same statements. The forecast is taught by a first call; the
// database may change before the call runs again, so that a read sent ahead fails, and the call
// may depart from its forecast. On the native PostgreSQL provider the forecast run takes fewer
// round trips; SQLite and ODBC ignore the forecast.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ado/connection.h"
#include "platform/ado/postgres_connection.h"
#include "platform/ado/recordset.h"
#include "platform/ado/session_pool.h"
#include "platform/ado/snapshot_scope.h"
#include "platform/ado/statement_ceiling.h"
#include "platform/automation/error.h"
#include "tests/support/backend_test.h"
#include "tests/support/scoped_options.h"
#include "tests/support/statement_recorder.h"

namespace kalvune::ado {
namespace {

using testing::Backend;

// The read of one row; it fails on PostgreSQL (division by zero) where the row's v is 0.
std::string Read(int id) {
  return "SELECT 10 / v AS q, name FROM t_Ahead WHERE id = " + std::to_string(id);
}

std::vector<std::string> Reads(int first, int last) {
  std::vector<std::string> reads;
  for (int id = first; id <= last; ++id) reads.push_back(Read(id));
  return reads;
}

std::vector<std::string> Joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> joined;
  for (const std::vector<std::string>& part : parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  return joined;
}

struct AheadCase {
  const char* name;
  std::vector<std::string> taught;  // what the call read the time before
  const char* change;               // run beside the layer before the call runs again; or null
  std::vector<std::string> run;     // what the call runs now
  bool fewer_round_trips;           // on the native provider, than with nothing sent ahead
};

const std::vector<AheadCase>& Cases() {
  static const std::vector<AheadCase> cases = {
      {"as taught", Reads(1, 6), nullptr, Reads(1, 6), true},
      {"the first read fails", Reads(1, 6), "UPDATE t_Ahead SET v = 0 WHERE id = 1", Reads(1, 6),
       false},
      {"a read in the middle fails", Reads(1, 6), "UPDATE t_Ahead SET v = 0 WHERE id = 3",
       Reads(1, 6), true},
      {"the last read fails", Reads(1, 6), "UPDATE t_Ahead SET v = 0 WHERE id = 6", Reads(1, 6),
       true},
      {"two reads fail", Reads(1, 6), "UPDATE t_Ahead SET v = 0 WHERE id IN (2, 5)", Reads(1, 6),
       true},
      {"a new row changes the answer, not the reads", Reads(1, 6),
       "UPDATE t_Ahead SET name = 'changed' WHERE id = 4", Reads(1, 6), true},
      {"departs from the forecast",
       Reads(1, 6),
       nullptr,
       {Read(1), Read(2), Read(5), Read(3), Read(7)},
       true},
      {"departs before a read sent ahead that failed", Reads(1, 6),
       "UPDATE t_Ahead SET v = 0 WHERE id = 5", Joined({Reads(1, 3), {Read(7)}, Reads(4, 6)}),
       true},
      {"a write between the reads", Reads(1, 6), nullptr,
       Joined({Reads(1, 2), {"UPDATE t_Ahead SET name = 'written' WHERE id = 4"}, Reads(3, 6)}),
       false},
      {"stops short of the forecast", Reads(1, 6), nullptr, Reads(1, 3), true},
      {"reads the same row twice", Joined({Reads(1, 3), Reads(1, 3)}), nullptr,
       Joined({Reads(1, 3), Reads(1, 3)}), true},
      {"begins with another read", Reads(1, 6), nullptr, Reads(2, 6), false},
  };
  return cases;
}

class ReadsSentAheadTest : public testing::BackendTest {
 protected:
  void ResetTable() const {
    RunSql(
        "DROP TABLE IF EXISTS t_Ahead;"
        "CREATE TABLE t_Ahead (id INTEGER PRIMARY KEY, v INTEGER, name VARCHAR(20));"
        "INSERT INTO t_Ahead VALUES (1, 1, 'one'), (2, 2, 'two'), (3, 5, 'three'),"
        " (4, 10, 'four'), (5, 1, 'five'), (6, 2, 'six'), (7, 5, 'seven');");
    SessionPool::Instance().Clear();
  }

  // What each statement answered, and what the recorder saw, in one call named `call`.
  struct Run {
    std::vector<std::string> answers;
    std::vector<Text> recorded;
    std::uint64_t round_trips = 0;
  };
  Run RunCall(const std::string& call, const std::vector<std::string>& statements) const {
    Run run;
    ScopedStatementRecorder recorder;
    const std::uint64_t round_trips_before = PostgresConnection::RoundTrips();
    {
      const SnapshotScope scope(FromUtf8(call));
      const Ref<Connection> connection = Open();
      for (const std::string& statement : statements) {
        run.answers.push_back(Answer(connection, statement));
      }
    }
    run.round_trips = PostgresConnection::RoundTrips() - round_trips_before;
    run.recorded = recorder.statements();
    return run;
  }

  static std::string Answer(const Ref<Connection>& connection, const std::string& statement) {
    try {
      const Ref<Recordset> rows = connection->Execute(FromUtf8(statement));
      if (rows->State() != adStateOpen) return "done";
      std::string answer;
      for (; !rows->eof(); rows->MoveNext()) {
        for (std::int32_t i = 0; i < rows->Fields()->Count(); ++i) {
          const Variant value = rows->Fields()->Item(Variant(i))->Value();
          answer += (value.IsNull() ? std::string("NULL") : ToUtf8(ToText(value))) + "|";
        }
      }
      return answer;
    } catch (const AutomationError& error) {
      return "error: " + ToUtf8(error.description());
    }
  }
};

TEST_P(ReadsSentAheadTest, EveryRunAnswersAsItDoesWithNothingSentAhead) {
  for (const AheadCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string call = std::string("ReadsSentAheadTest.") + c.name;
    ResetTable();
    RunCall(call, c.taught);
    if (c.change) RunSql(c.change);

    Run expected;
    {
      const testing::ScopedOptions nothing_ahead(
          [](Options& options) { options.reads_sent_ahead = 0; });
      expected = RunCall("ReadsSentAheadTest.nothing ahead", c.run);
    }
    const Run ahead = RunCall(call, c.run);

    EXPECT_EQ(ahead.answers, expected.answers);
    EXPECT_EQ(ahead.recorded, expected.recorded);
    if (GetParam() == Backend::kPostgres) {
      if (c.fewer_round_trips) {
        EXPECT_LT(ahead.round_trips, expected.round_trips);
      } else {
        EXPECT_LE(ahead.round_trips, expected.round_trips);
      }
    }
  }
}

// A page read as it was read before reaches the server in two round trips: its BEGIN and every
// read together, and its COMMIT. Its reads come on two connections, one with a command timeout
// of the ceiling's length and one without: both run under the same limit, and go together.
TEST_P(ReadsSentAheadTest, ARunAsForecastTakesTwoRoundTrips) {
  if (GetParam() != Backend::kPostgres) GTEST_SKIP() << "only the native provider sends ahead";
  ResetTable();
  const auto page = [&] {
    const std::uint64_t before = PostgresConnection::RoundTrips();
    std::vector<std::string> answers;
    {
      const SnapshotScope scope(u"ReadsSentAheadTest.page");
      const Ref<Connection> unlimited = Open();
      unlimited->set_command_timeout(0);
      const Ref<Connection> limited = Open();
      limited->set_command_timeout(static_cast<std::int32_t>(
          std::chrono::duration_cast<std::chrono::seconds>(StatementCeiling()).count()));
      for (const std::string& read : Reads(1, 7)) {
        answers.push_back(Answer(unlimited, read));
        answers.push_back(Answer(limited, read));
      }
    }
    return std::pair(answers, PostgresConnection::RoundTrips() - before);
  };
  const auto [first, first_round_trips] = page();
  const auto [again, round_trips] = page();
  EXPECT_EQ(again, first);
  EXPECT_GT(first_round_trips, first.size());
  EXPECT_EQ(round_trips, 2u);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadsSentAheadTest, testing::AllBackends(),
                         testing::BackendName);

}  // namespace
}  // namespace kalvune::ado
