// What picking the tenant and the data source costs a request: the host's tenancy in force, the
// tenant that the request's token names (its SHA-256 and a constant-time compare), the check of
// the property string against that tenant's databases, and the data source's connect string at
// the open, with 1,000 tenants of one data source each; next to a host of one token and one
// allowed connect string, which does the same steps without tenants.
//
//   cmake -DKALVUNE_BENCHMARKS=ON ... && ./bin/tenant_lookup_benchmark
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/live_tenancy.h"
#include "host/token_digest.h"
#include "platform/ado/data_sources.h"
#include "platform/ado/provider_registry.h"

namespace kalvune::host {
namespace {

constexpr int kTenants = 1000;

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kalvune-tenant-benchmark-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

std::string Write(const std::string& name, const std::string& contents) {
  const std::filesystem::path path = Folder() / name;
  std::ofstream(path, std::ios::trunc) << contents;
  ::chmod(path.c_str(), 0600);
  return path.string();
}

std::string CompanyFile(int i) { return (Folder() / ("c" + std::to_string(i) + ".db")).string(); }

// One request's steps: the tenant of its token, its property string checked, its open routed.
void PickAndOpen(benchmark::State& state, const LiveTenancy& live,
                 const std::vector<std::string>& authorizations, const std::vector<Text>& props,
                 const std::vector<Text>& connect_strings) {
  std::size_t i = 0;
  for (auto _ : state) {
    const std::shared_ptr<const Tenancy> tenancy = live.Current();
    const Tenant* tenant = tenancy->Identify(authorizations[i]);
    benchmark::DoNotOptimize(tenant->access.CheckPropertyString(props[i]));
    const ado::ScopedDataSources pin(tenancy->data_sources());
    benchmark::DoNotOptimize(ado::ProviderRegistry::Instance().Choose(connect_strings[i]));
    i = (i + 1) % authorizations.size();
  }
}

Text PropsOf(const Text& connect_string) {
  return u"ConnectString={" + connect_string + u"};DBMS Name=SQLite;Language=ENG;UserID=6";
}

void BM_OneToken(benchmark::State& state) {
  const std::string token = "one-token-of-the-host-0123456789";
  const Text connect_string = FromUtf8("Provider=SQLite;Data Source=" + CompanyFile(0));
  const LiveTenancy live(
      Tenancy::Sources{.token = token, .allowed_connect_strings = {connect_string}});
  PickAndOpen(state, live, {"Bearer " + token}, {PropsOf(connect_string)}, {connect_string});
}
BENCHMARK(BM_OneToken);

void BM_ThousandTenants(benchmark::State& state) {
  std::string sources, tenants;
  std::vector<std::string> authorizations;
  std::vector<Text> props, connect_strings;
  for (int i = 0; i < kTenants; ++i) {
    const std::string name = "c" + std::to_string(i);
    sources += "[" + name + "]\nProvider=SQLite\nDatabase=" + CompanyFile(i) + "\n";
    const std::string token = NewTenantToken(name);
    tenants += name + "\t" + DigestText(DigestOf(token)) + "\tDSN=" + name + "\n";
    authorizations.push_back("Bearer " + token);
    connect_strings.push_back(FromUtf8("DSN=" + name));
    props.push_back(PropsOf(connect_strings.back()));
  }
  const LiveTenancy live(Tenancy::Sources{.tenants_file = Write("tenants", tenants),
                                          .data_sources_file = Write("sources.ini", sources)});
  PickAndOpen(state, live, authorizations, props, connect_strings);
}
BENCHMARK(BM_ThousandTenants);

// The digest alone, which every request with a token pays.
void BM_TokenDigest(benchmark::State& state) {
  const std::string token = NewTenantToken("c999");
  for (auto _ : state) benchmark::DoNotOptimize(DigestOf(token));
}
BENCHMARK(BM_TokenDigest);

// A reload of 1,000 tenants and their data sources: both files read and parsed whole.
void BM_ReloadThousandTenants(benchmark::State& state) {
  LiveTenancy live(Tenancy::Sources{.tenants_file = (Folder() / "tenants").string(),
                                    .data_sources_file = (Folder() / "sources.ini").string()});
  for (auto _ : state) live.Reload();
}
BENCHMARK(BM_ReloadThousandTenants)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalvune::host

BENCHMARK_MAIN();
