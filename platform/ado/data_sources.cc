/*
 * Keeps the process's data source table and picks the one a thread should use. Install swaps the
 * process-wide table under a mutex. ScopedDataSources points a thread-local pointer at its own
 * copy of a table, so InForce and Resolve on that thread see the pinned table with no lock.
 */
#include "platform/ado/data_sources.h"

#include <mutex>

#include "platform/ado/provider.h"

namespace kalvune::ado {
namespace {

// Guards only the installed pointer; a table is immutable once built, so reading one needs no
// lock.
std::mutex installed_mutex;

std::shared_ptr<const DataSources>& Installed() {
  // Allocated once and never destroyed, so the pointer stays valid while other statics are torn
  // down at exit.
  static auto* installed = new std::shared_ptr<const DataSources>(std::make_shared<DataSources>());
  return *installed;
}

// Null when the thread pins nothing; otherwise it points at the table_ of the innermost live
// ScopedDataSources on this thread.
thread_local const std::shared_ptr<const DataSources>* pinned = nullptr;

}  // namespace

DataSources::DataSources(const std::vector<std::pair<Text, Text>>& named) {
  for (const auto& [name, connect_string] : named) by_name_.insert_or_assign(name, connect_string);
}

const Text* DataSources::Find(TextView name) const {
  const auto found = by_name_.find(Text(name));
  return found == by_name_.end() ? nullptr : &found->second;
}

std::shared_ptr<const DataSources> DataSources::Install(std::shared_ptr<const DataSources> table) {
  // A null table becomes an empty one, so InForce never hands out null.
  if (!table) table = std::make_shared<DataSources>();
  std::lock_guard lock(installed_mutex);
  return std::exchange(Installed(), std::move(table));
}

std::shared_ptr<const DataSources> DataSources::InForce() {
  if (pinned != nullptr) return *pinned;
  std::lock_guard lock(installed_mutex);
  return Installed();
}

std::optional<Text> DataSources::Resolve(TextView name, TextView rest) {
  const std::shared_ptr<const DataSources> table = InForce();
  const Text* connect_string = table->Find(TrimSpaces(name));
  if (connect_string == nullptr) return std::nullopt;
  // A separator and spaces may follow the name; any pair after it is refused.
  for (char16_t c : rest) {
    // Only ';', space and tab may follow the name: a rest of " ; " passes, while ";Uid=u" is
    // refused.
    if (c != u';' && c != u' ' && c != u'\t') {
      RaiseProviderError(u"Data sources", u"The data source \"" + Text(TrimSpaces(name)) +
                                              u"\" takes no settings besides its name; write DSN=" +
                                              Text(TrimSpaces(name)) + u" alone");
    }
  }
  return *connect_string;
}

ScopedDataSources::ScopedDataSources(std::shared_ptr<const DataSources> table)
    : table_(table ? std::move(table) : std::make_shared<DataSources>()), previous_(pinned) {
  pinned = &table_;
}

ScopedDataSources::~ScopedDataSources() { pinned = previous_; }

}  // namespace kalvune::ado
