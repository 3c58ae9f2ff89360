// schema/sqlite.sql and schema/postgresql.sql describe one database in two dialects. Each file is
// loaded into its own database, and the tables that the database's own catalog then shows are
// compared column by column: table and column names, types mapped between the dialects,
// nullability, defaults, generated keys, primary and unique keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/postgres_server.h"
#include "tests/support/test_databases.h"

namespace kalvune {
namespace {

// A column as a line that reads the same for both dialects:
// "t_item.fnumber VARCHAR(40) NULL", "t_itemdetail.fdetailid INTEGER NOT NULL GENERATED",
// "t_qy_zb.facctnum1 VARCHAR(40) NOT NULL DEFAULT ''"; and a key as "t_user PRIMARY KEY (fuserid)".
struct Schema {
  std::vector<std::string> columns;
  std::vector<std::string> keys;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string ColumnLine(const std::string& table, const std::string& column, const std::string& type,
                       bool nullable, const std::string& default_value, bool generated) {
  std::string line = Lower(table) + "." + Lower(column) + " " + type;
  line += nullable ? " NULL" : " NOT NULL";
  if (!default_value.empty()) line += " DEFAULT " + default_value;
  if (generated) line += " GENERATED";
  return line;
}

std::string KeyLine(const std::string& table, const std::string& kind,
                    const std::vector<std::string>& columns) {
  std::string line = Lower(table) + " " + kind + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) line += (i ? ", " : "") + Lower(columns[i]);
  return line + ")";
}

// A declared SQLite type in the form the comparison uses: upper case, no spaces, NUMERIC as
// DECIMAL ("DECIMAL(18, 2)" -> "DECIMAL(18,2)").
std::string SqliteType(std::string declared) {
  std::string type;
  for (char c : declared) {
    if (c != ' ') type.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (type.starts_with("NUMERIC")) type.replace(0, 7, "DECIMAL");
  return type;
}

// PostgreSQL's data type of a column (information_schema.columns) in the form of its SQLite
// counterpart.
std::string PostgresType(const std::string& data_type, const char* length, const char* precision,
                         const char* scale) {
  if (data_type == "integer") return "INTEGER";
  if (data_type == "smallint") return "SMALLINT";
  if (data_type == "bigint") return "BIGINT";
  if (data_type == "text") return "TEXT";
  if (data_type == "boolean") return "BOOLEAN";
  if (data_type == "double precision") return "DOUBLE";
  if (data_type == "date") return "DATE";
  if (data_type == "timestamp without time zone") return "TIMESTAMP";
  if (data_type == "character varying") return "VARCHAR(" + std::string(length) + ")";
  if (data_type == "numeric") {
    return "DECIMAL(" + std::string(precision) + "," + std::string(scale) + ")";
  }
  return "unmapped " + data_type;
}

// The rows of a query on SQLite, each as its columns' text ("" for NULL).
std::vector<std::vector<std::string>> SqliteRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db) << ": " << sql;
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw,
                                                                             &sqlite3_finalize);
  std::vector<std::vector<std::string>> rows;
  while (raw != nullptr && sqlite3_step(raw) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      const unsigned char* text = sqlite3_column_text(raw, i);
      row.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
    }
  }
  return rows;
}

Schema SqliteSchema() {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  char* error = nullptr;
  const std::string sql = testing::ReadSchemaFile("sqlite.sql");
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_free(error);

  Schema schema;
  const auto tables = SqliteRows(
      raw,
      "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY lower(name)");
  for (const std::vector<std::string>& table : tables) {
    const std::string& name = table[0];
    const bool autoincrement = Lower(table[1]).find("autoincrement") != std::string::npos;
    const auto columns =
        SqliteRows(raw, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                            name + "') ORDER BY cid");
    const std::size_t key_columns = std::count_if(
        columns.begin(), columns.end(), [](const auto& column) { return column[4] != "0"; });
    std::vector<std::string> primary_key(key_columns);
    for (const std::vector<std::string>& column : columns) {
      const std::string type = SqliteType(column[1]);
      const bool in_key = column[4] != "0";
      if (in_key) primary_key[std::stoul(column[4]) - 1] = column[0];
      // The one INTEGER PRIMARY KEY of a table is its rowid, which holds no NULL.
      const bool rowid = in_key && key_columns == 1 && type == "INTEGER";
      schema.columns.push_back(ColumnLine(name, column[0], type, column[2] == "0" && !rowid,
                                          column[3], rowid && autoincrement));
    }
    if (!primary_key.empty()) schema.keys.push_back(KeyLine(name, "PRIMARY KEY", primary_key));
    for (const auto& index : SqliteRows(raw, "SELECT name FROM pragma_index_list('" + name +
                                                 "') WHERE origin = 'u' ORDER BY name")) {
      std::vector<std::string> unique;
      for (const auto& column : SqliteRows(
               raw, "SELECT name FROM pragma_index_info('" + index[0] + "') ORDER BY seqno")) {
        unique.push_back(column[0]);
      }
      schema.keys.push_back(KeyLine(name, "UNIQUE", unique));
    }
  }
  std::sort(schema.keys.begin(), schema.keys.end());
  return schema;
}

// The rows of a query on PostgreSQL; a NULL is a null pointer.
class PostgresRows {
 public:
  PostgresRows(PGconn* connection, const char* sql) : result_(PQexec(connection, sql), &PQclear) {
    EXPECT_EQ(PQresultStatus(result_.get()), PGRES_TUPLES_OK) << PQerrorMessage(connection);
  }
  int size() const { return PQntuples(result_.get()); }
  const char* at(int row, int column) const {
    return PQgetisnull(result_.get(), row, column) ? nullptr
                                                   : PQgetvalue(result_.get(), row, column);
  }

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

Schema PostgresSchema(const testing::PostgresServer& server) {
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) +
                               " dbname=" + server.database() + " user=" + server.user() +
                               " password=" + server.password();
  const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(conninfo.c_str()),
                                                                &PQfinish);
  EXPECT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());

  Schema schema;
  const PostgresRows columns(
      connection.get(),
      "SELECT table_name, column_name, data_type, character_maximum_length, numeric_precision, "
      "numeric_scale, is_nullable, column_default, is_identity FROM information_schema.columns "
      "WHERE table_schema = 'public' ORDER BY table_name COLLATE \"C\", ordinal_position");
  for (int i = 0; i < columns.size(); ++i) {
    // A default's text without its cast ("''::character varying" -> "''").
    std::string default_value = columns.at(i, 7) ? columns.at(i, 7) : "";
    default_value = default_value.substr(0, default_value.find("::"));
    schema.columns.push_back(ColumnLine(
        columns.at(i, 0), columns.at(i, 1),
        PostgresType(columns.at(i, 2), columns.at(i, 3), columns.at(i, 4), columns.at(i, 5)),
        std::string(columns.at(i, 6)) == "YES", default_value,
        std::string(columns.at(i, 8)) == "YES"));
  }
  const PostgresRows keys(
      connection.get(),
      "SELECT c.table_name, c.constraint_type, k.column_name FROM "
      "information_schema.table_constraints c JOIN information_schema.key_column_usage k "
      "USING (constraint_schema, constraint_name) WHERE c.table_schema = 'public' AND "
      "c.constraint_type IN ('PRIMARY KEY', 'UNIQUE') "
      "ORDER BY c.table_name, c.constraint_name, k.ordinal_position");
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> key_columns;
  for (int i = 0; i < keys.size(); ++i) {
    key_columns[{keys.at(i, 0), keys.at(i, 1)}].push_back(keys.at(i, 2));
  }
  for (const auto& [key, key_column_names] : key_columns) {
    schema.keys.push_back(KeyLine(key.first, key.second, key_column_names));
  }
  std::sort(schema.keys.begin(), schema.keys.end());
  return schema;
}

TEST(SchemaTest, SqliteAndPostgresqlFilesDescribeTheSameTablesColumnByColumn) {
  KALVUNE_REQUIRE_POSTGRES();
  const Schema sqlite = SqliteSchema();
  const Schema postgres = PostgresSchema(*testing::PostgresEnvironment::Server());
  // Both catalogs read as lines that can match: two empty lists would compare equal.
  EXPECT_THAT(sqlite.columns,
              ::testing::IsSupersetOf({"t_itemdetail.fdetailid INTEGER NOT NULL GENERATED",
                                       "t_qy_zb.fzbvalue DECIMAL(18,2) NULL",
                                       "t_qy_zb.facctnum1 VARCHAR(40) NOT NULL DEFAULT ''"}));
  EXPECT_THAT(sqlite.columns, ::testing::ContainerEq(postgres.columns));
  EXPECT_THAT(sqlite.keys, ::testing::ContainerEq(postgres.keys));
}

}  // namespace
}  // namespace kalvune
