#include "host/host_environment.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

#include "platform/com/type_library_file.h"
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

void PrepareServerProcess() {
  // A fixed threshold: glibc's own rises with every large block freed, after which large
  // blocks come from the arenas, which keep them.
  constexpr int kMapThreshold = 256 << 10;
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

long OpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  return files.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(files.rlim_cur);
}

std::vector<const com::TypeLibrary*> ServedTypeLibraries() {
  // Catalogues hold pointers into this store, so a library once read stays; a later read adds
  // only what was registered since.
  static std::mutex mutex;
  static std::deque<com::TypeLibrary> registered;
  const std::lock_guard<std::mutex> lock(mutex);
  std::vector<const com::TypeLibrary*> served{&KalvuneTypeLibrary()};
  for (com::TypeLibrary& library : com::RegisteredTypeLibraries(com::RegistryFile())) {
    const auto known = [&](const com::TypeLibrary* served_library) {
      return EqualsIgnoreCase(served_library->name, library.name);
    };
    if (std::any_of(served.begin(), served.end(), known)) continue;
    auto stored = std::find_if(registered.begin(), registered.end(),
                               [&](const auto& kept) { return known(&kept); });
    if (stored == registered.end())
      stored = registered.insert(registered.end(), std::move(library));
    served.push_back(&*stored);
  }
  return served;
}

}  // namespace kalvune::host
