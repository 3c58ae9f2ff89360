/*
 * DemoFolder makes a unique temporary folder holding the demo database, prepares the host process,
 * and deletes the folder on destruction; PropertyString builds property strings for that database.
 * CallDirectly runs a Kalvune method in process via the type catalog, and UserWithGroups uses it
 * to find a demo user with groups.
 */
#include "host/host_test_support.h"

#include <stdlib.h>

#include "host/call_runner.h"
#include "host/demo_database.h"
#include "host/host_environment.h"
#include "platform/automation/dispatch.h"
#include "shell/type_library.h"

namespace kalvune::host::testing {

DemoFolder::DemoFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kalvune-host-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX of the buffer in place and creates the folder.
  path_ = ::mkdtemp(pattern.data());
  PrepareHostProcess();
  WriteDemoDatabase(database());
}

DemoFolder::~DemoFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string DemoFolder::PropertyString(int user_id, const std::string& language) const {
  return "ConnectString={" + SqliteConnectString(database()) +
         "};DBMS Name=SQLite;DBMS Version=3;UserID=" + std::to_string(user_id) +
         ";Language=" + language;
}

int UserWithGroups(const DemoFolder& demo) {
  for (const DemoUser& user : ListDemoUsers(demo.database())) {
    const Variant groups =
        CallDirectly(u"Kalvune.CUserZBInfo", u"GetUserZB",
                     {Variant(FromUtf8(demo.PropertyString(user.id))), Variant(user.id)});
    if (ToInt32(GetMember(ToObject(groups), u"Count")) > 0) return user.id;
  }
  // -1 when no demo user has a group.
  return -1;
}

Variant CallDirectly(TextView prog_id, TextView member, std::vector<Variant> args) {
  const TypeCatalog catalog({&KalvuneTypeLibrary()});
  return RunCall(catalog.FindMethod(prog_id, member), std::move(args)).value;
}

}  // namespace kalvune::host::testing
