// The host's data sources: the databases that calls name as "DSN=NAME", their credentials kept
// in a file of the host's (--data-sources), written in the format of ODBC's odbc.ini:
//
//   [acme]                          ; a data source, which calls name DSN=acme
//   Driver   = PostgreSQL Unicode   ; any ODBC driver (psqlODBC's is served natively)
//   Server   = db1.internal
//   Port     = 5432
//   Database = acme
//   UID      = acme
//   PWD      = s3cret
//
//   [beta]
//   Provider = SQLite               ; a native provider: SQLite or PostgreSQL
//   Database = /srv/kalvune/beta.db
//
// Each section becomes the connect string that its data source opens (ado/data_sources.h):
// - with Driver, its pairs in the order written: the ODBC connect string, which the native
//   PostgreSQL provider serves when it names psqlODBC;
// - with Provider=SQLite, "Provider=SQLite;Data Source=PATH" of its Database (or Data Source),
//   an absolute path;
// - with Provider=PostgreSQL, libpq's keywords: Server host, Port port, Database dbname, UID user,
//   PWD password; any other key as written (sslmode=require);
// - with another Provider, "Provider=NAME;" and its other pairs as written.
// A name is letters, digits, ".", "_" and "-". Lines that begin with ";" or "#" are comments. A
// pair outside a section, a key given twice in one, a section without Driver or Provider, or a
// name given twice is an error, which names its line.
//
// The file holds passwords: it is read as a PrivateFile, refused when others may read it and any
// data source has a secret.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace kalvune::host {

// Each data source: its name and the connect string that it opens.
using DataSourceList = std::vector<std::pair<Text, Text>>;

// Raises 5 with the line that is wrong.
DataSourceList ParseDataSources(std::string_view text);

// Reads the data-sources file; raises 5 when it cannot be read or parsed, or when others may
// read the secrets it holds.
DataSourceList ReadDataSourcesFile(const std::string& path);

}  // namespace kalvune::host
