#include "host/host_environment.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/complus/shared_property_store.h"
#include "shell/component_classes.h"
#include "shell/type_library.h"
#include "suite/formula_calculator.h"
#include "suite/log_manager.h"
#include "suite/log_server.h"
#include "suite/report_rights.h"
#include "suite/resource_loader.h"
#include "suite/security_info.h"

namespace kalvune::host {

void PrepareHostProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    // KALVUNE_ODBC_CONFIG_DIR is the project's config folder, compiled in by the build.
    if (std::getenv("ODBCSYSINI") == nullptr &&
        std::filesystem::exists(std::filesystem::path(KALVUNE_ODBC_CONFIG_DIR) / "odbcinst.ini")) {
      ::setenv("ODBCSYSINI", KALVUNE_ODBC_CONFIG_DIR, 0);
    }
    complus::RegisterSharedPropertyStore();
    RegisterComponentClasses();
    suite::RegisterFormulaCalculator();
    suite::RegisterReportRights();
    suite::RegisterResourceLoader();
    suite::RegisterLogManager();
    suite::RegisterLogServer();
    suite::RegisterSecurityInfo();
  });
}

std::vector<const com::TypeLibrary*> ServedTypeLibraries() { return {&KalvuneTypeLibrary()}; }

}  // namespace kalvune::host
