// Files that the program carries inside itself: the dashboard page and the demo database's SQL.
#pragma once

#include <optional>
#include <string_view>

namespace kalvune::host {

// The contents of an embedded file by its name ("dashboard/index.html", "schema/sqlite.sql"),
// or none when the program carries no such file.
std::optional<std::string_view> EmbeddedFile(std::string_view name);

}  // namespace kalvune::host
