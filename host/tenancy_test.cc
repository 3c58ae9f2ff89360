// The host's tenancy read from its files: data sources, tenants, their tokens and permissions.
#include "host/tenancy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host/data_sources_file.h"
#include "host/tenants_file.h"
#include "host/token_digest.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/test_databases.h"

namespace kalvune::host {
namespace {

using ::kalvune::testing::ContainsText;
using ::kalvune::testing::RaisesAutomationError;

// A temporary folder and files in it with the permissions a test gives them.
class FilesTest : public ::testing::Test {
 protected:
  // The destructor removes the whole tree, so each test starts with an empty folder.
  FilesTest() : dir_(kalvune::testing::MakeTempDir("kalvune-tenancy")) {
    std::filesystem::create_directories(dir_);
  }
  ~FilesTest() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& contents, mode_t mode = 0600) {
    const std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // chmod.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::filesystem::path dir_;
};

struct DataSourceCase {
  const char* section;
  const char16_t* connect_string;
};

// Each case pairs one INI section with its connect string. Keys take a fixed spelling while values
// keep theirs, a value holding ';' is braced with '}' doubled, the PostgreSQL provider renames
// keys, and comments, CR and Description are dropped.
const DataSourceCase kDataSources[] = {
    {"[acme]\nProvider = SQLite\nDatabase = /srv/acme.db\n",
     u"Provider=SQLite;Data Source=/srv/acme.db"},
    {"[acme]\nprovider=sqlite\nData Source=/srv/a;b.db\nDescription=Acme's books\n",
     u"Provider=sqlite;Data Source={/srv/a;b.db}"},
    {"[books]\nDriver=PostgreSQL Unicode\nServer=db1\nPort=5432\nDatabase=books\nUID=u\n"
     "PWD=p;w}d\n",
     u"Driver=PostgreSQL Unicode;Server=db1;Port=5432;Database=books;UID=u;PWD={p;w}}d}"},
    {"[books]\nProvider=PostgreSQL\nServer=db1\nPort=5432\nDatabase=books\nUID=u\nPWD=pw\n"
     "sslmode=require\n",
     u"Provider=PostgreSQL;host=db1;port=5432;dbname=books;user=u;password=pw;sslmode=require"},
    {"; a comment\n# another\n[x.y-z_1]\r\nProvider=Other\r\nServer=s\r\n",
     u"Provider=Other;Server=s"},
};

class DataSourceSectionTest : public ::testing::TestWithParam<DataSourceCase> {};

TEST_P(DataSourceSectionTest, ASectionBecomesTheConnectStringItsDataSourceOpens) {
  const DataSourceList list = ParseDataSources(GetParam().section);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].second, GetParam().connect_string);
}

INSTANTIATE_TEST_SUITE_P(Files, DataSourceSectionTest, ::testing::ValuesIn(kDataSources));

TEST(DataSourcesFile, NamesTheLineOfAMistake) {
  // A mistake in a whole section names the section's header line; a repeated name or key names its
  // second occurrence.
  const std::pair<const char*, const char16_t*> kMistakes[] = {
      {"Driver=x\n", u"line 1: a setting before the first [data source]"},
      {"[a]\nDriver=x\n\n[b c]\n", u"line 4: a data source's name"},
      {"[a]\nServer=x\n", u"line 1: the data source names neither a Driver nor a Provider"},
      {"[a]\nProvider=SQLite\nDatabase=relative.db\n", u"line 1: a SQLite data source needs"},
      {"[a]\nDriver=x\n[A]\nDriver=y\n", u"line 3: the data source A is named twice"},
      {"[a]\nDriver=x\ndriver=y\n", u"line 3: driver is given twice"},
      {"[a]\nDriver\n", u"line 2: expected KEY = VALUE"},
  };
  for (const auto& mistake : kMistakes) {
    EXPECT_THAT(
        [&] { ParseDataSources(mistake.first); },
        RaisesAutomationError(error::kInvalidArgument, u"kalvune", ContainsText(mistake.second)))
        << mistake.first;
  }
}

struct PermissionCase {
  mode_t mode;
  bool holds_password;
  bool refused;
};

class FilePermissionTest : public FilesTest,
                           public ::testing::WithParamInterface<PermissionCase> {};

// As ssh and libpq's pgpass: a file of secrets that others may read is refused, and so is any
// file of the host's that others may change.
TEST_P(FilePermissionTest, RefusesFilesThatOthersMayReadWithSecretsOrChange) {
  const PermissionCase& c = GetParam();
  // The secret goes into both files, so both readers face the same mode and contents.
  const std::string secret = c.holds_password ? "PWD=hunter2\n" : "";
  const std::string data_sources =
      Write("sources.ini", "[acme]\nDriver=x\nServer=db1\n" + secret, c.mode);
  const std::string tenants = Write(
      "tenants", "acme\t" + DigestText(DigestOf("t")) + "\tDriver=x;Server=db1;" + secret, c.mode);
  for (const auto& read : {std::function<void()>([&] { ReadDataSourcesFile(data_sources); }),
                           std::function<void()>([&] { ReadTenantsFile(tenants); })}) {
    if (c.refused) {
      EXPECT_THAT(
          read, RaisesAutomationError(error::kInvalidArgument, u"kalvune", ContainsText(u"chmod")));
    } else {
      EXPECT_NO_THROW(read());
    }
  }
}

// Owner-only files pass. 0640 and 0604 fail only because they hold a password; 0620 and 0602 fail
// without one, since others may write.
INSTANTIATE_TEST_SUITE_P(
    Files, FilePermissionTest,
    ::testing::Values(PermissionCase{0600, true, false}, PermissionCase{0400, true, false},
                      PermissionCase{0640, true, true}, PermissionCase{0604, true, true},
                      PermissionCase{0644, false, false}, PermissionCase{0620, false, true},
                      PermissionCase{0602, false, true}));

TEST(TokenDigest, IsSha256AndReadsBackWhatItWrites) {
  EXPECT_EQ(DigestText(DigestOf("abc")),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ParseDigestText(DigestText(DigestOf("abc"))), DigestOf("abc"));
  // Refused forms: empty, no hex, another algorithm, uppercase hex, and hex two characters short.
  for (const char* wrong :
       {"", "sha256:", "md5:900150983cd24fb0d6963f7d28e17f72",
        "sha256:BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
        "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015"}) {
    EXPECT_FALSE(ParseDigestText(wrong)) << wrong;
  }
  EXPECT_TRUE(SameDigest(DigestOf("x"), DigestOf("x")));
  EXPECT_FALSE(SameDigest(DigestOf("x"), DigestOf("y")));
}

TEST(TokenDigest, ANewTokenNamesItsTenantAndHoldsTwoHundredFiftySixRandomBits) {
  const std::string first = NewTenantToken("acme");
  const std::string second = NewTenantToken("acme");
  EXPECT_NE(first, second);
  // 256 random bits in base64url without padding take ceil(256 / 6) = 43 characters.
  EXPECT_THAT(first, ::testing::MatchesRegex("kv_acme_[A-Za-z0-9_-]{43}"));
  EXPECT_EQ(TenantOfToken(first), "acme");
  EXPECT_EQ(TenantOfToken("Bearer-less"), std::nullopt);
  // An empty name between the separators names no tenant.
  EXPECT_EQ(TenantOfToken("kv__x"), std::nullopt);
}

class TenancyTest : public FilesTest {
 protected:
  // Each call rewrites sources.ini with acme and beta; the tenants file is only a path until
  // AddTenant creates it.
  Tenancy::Sources Sources() {
    return {.token = "the-hosts-own-token",
            .allowed_connect_strings = {u"Provider=SQLite;Data Source=/srv/shared.db"},
            .demo_connect_string = u"Provider=SQLite;Data Source=/srv/demo.db",
            .tenants_file = tenants_,
            .data_sources_file = Write("sources.ini",
                                       "[acme]\nProvider=SQLite\nDatabase=/srv/acme.db\n"
                                       "[beta]\nProvider=SQLite\nDatabase=/srv/beta.db\n")};
  }

  // dir_ belongs to the base class, which is built first, so it is set before this initializer
  // runs.
  const std::string tenants_ = (dir_ / "tenants").string();
};

TEST_F(TenancyTest, AddTenantWritesALineThatItsTokenOpensAndRefusesItsNameTwice) {
  const std::string acme = AddTenant(tenants_, "acme", {u"DSN=acme"});
  const std::string beta = AddTenant(tenants_, "beta", {u"DSN=BETA", u"Driver=x;Server=y"});
  struct stat status {};
  ASSERT_EQ(::stat(tenants_.c_str(), &status), 0);
  // The file holds token digests, so only its owner may read or write it.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::ifstream file(tenants_);
  const std::string contents((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(contents.find(acme), std::string::npos) << "the file keeps digests, not tokens";
  EXPECT_THAT([&] { AddTenant(tenants_, "acme", {}); },
              RaisesAutomationError(error::kInvalidArgument, u"kalvune",
                                    ContainsText(u"holds acme already")));
  // Names that are empty, hold '_' or a space, or are not ASCII are refused.
  for (const char* wrong : {"", "a_b", "a b", "ä"}) {
    EXPECT_THROW(AddTenant(tenants_, wrong, {}), AutomationError) << wrong;
  }

  const std::shared_ptr<const Tenancy> tenancy = Tenancy::Load(Sources());
  const struct {
    std::string authorization;
    // The cases refuse a lowercase scheme, a token one character short, acme's random part under
    // beta's name, and under a name no tenant has. substr(8) drops the 8 characters of "kv_acme_".
    const char* tenant;  // null: none
  } kIdentities[] = {
      {"Bearer " + acme, "acme"},
      {"Bearer " + beta, "beta"},
      {"Bearer the-hosts-own-token", "host"},
      {"bearer " + acme, nullptr},
      {"Bearer " + acme.substr(0, acme.size() - 1), nullptr},
      {"Bearer kv_beta_" + acme.substr(8), nullptr},
      {"Bearer kv_gone_" + acme.substr(8), nullptr},
      {"", nullptr},
  };
  for (const auto& identity : kIdentities) {
    const Tenant* tenant = tenancy->Identify(identity.authorization);
    EXPECT_EQ(tenant ? tenant->name : "none", identity.tenant ? identity.tenant : "none")
        << identity.authorization;
  }
}

TEST_F(TenancyTest, EachTenantOpensItsOwnAndTheHostTokenOpensEverything) {
  const std::string acme_token = AddTenant(tenants_, "acme", {u"DSN=acme"});
  const std::string beta_token =
      AddTenant(tenants_, "beta", {u"DSN=beta", u"Provider=SQLite;Data Source=/srv/beta-raw.db"});
  const std::shared_ptr<const Tenancy> tenancy = Tenancy::Load(Sources());
  const Tenant* acme = tenancy->Identify("Bearer " + acme_token);
  const Tenant* beta = tenancy->Identify("Bearer " + beta_token);
  const Tenant* host = tenancy->host();
  ASSERT_TRUE(acme && beta && host);
  // A tenant opens its data source under any case of the name, and the demo. It does not open the
  // data source's underlying connect string, another tenant's, or --allow's. The host opens every
  // data source and --allow's, but not a tenant's raw string.
  const struct {
    const Tenant* tenant;
    const char16_t* connect_string;
    bool opens;
  } kCases[] = {
      {acme, u"DSN=acme", true},
      {acme, u"dsn=ACME", true},
      {acme, u"DSN=beta", false},
      {acme, u"DSN=acme;Database=other", false},
      {acme, u"Provider=SQLite;Data Source=/srv/acme.db", false},
      {acme, u"Provider=SQLite;Data Source=/srv/beta-raw.db", false},
      {acme, u"Provider=SQLite;Data Source=/srv/shared.db", false},
      {acme, u"Provider=SQLite;Data Source=/srv/demo.db", true},
      {beta, u"DSN=beta", true},
      {beta, u"Provider=SQLite;Data Source=/srv/beta-raw.db", true},
      {beta, u"DSN=acme", false},
      {host, u"DSN=acme", true},
      {host, u"DSN=Beta", true},
      {host, u"Provider=SQLite;Data Source=/srv/shared.db", true},
      {host, u"Provider=SQLite;Data Source=/srv/beta-raw.db", false},
      {host, u"DSN=acme;Database=other", false},
  };
  for (const auto& c : kCases) {
    bool opened = true;
    try {
      // The connect string is braced as a ConnectString property, the form CheckPropertyString
      // reads; a throw counts as refused.
      c.tenant->access.CheckPropertyString(u"ConnectString={" + Text(c.connect_string) + u"}");
    } catch (const AutomationError&) {
      opened = false;
    }
    EXPECT_EQ(opened, c.opens) << c.tenant->name << " " << ToUtf8(c.connect_string);
  }
  EXPECT_EQ(acme->data_sources, (std::vector<Text>{u"acme"}));
  // The host lists every data source in file order; acme lists only the one it named.
  EXPECT_EQ(host->data_sources, (std::vector<Text>{u"acme", u"beta"}));
}

TEST_F(TenancyTest, WithTenantsAndNoHostTokenEveryCallNeedsATenantsToken) {
  AddTenant(tenants_, "acme", {u"DSN=acme"});
  Tenancy::Sources sources = Sources();
  // With tenants and no host token there is no host tenant, so an empty header identifies no one.
  sources.token.clear();
  const std::shared_ptr<const Tenancy> tenancy = Tenancy::Load(sources);
  EXPECT_EQ(tenancy->host(), nullptr);
  EXPECT_TRUE(tenancy->needs_token());
  EXPECT_EQ(tenancy->Identify(""), nullptr);

  sources.tenants_file.clear();
  sources.token.clear();
  // With neither tenants nor a token, the host tenant has the empty token and answers an empty
  // header.
  const std::shared_ptr<const Tenancy> open = Tenancy::Load(sources);
  EXPECT_FALSE(open->needs_token()) << "a host of one company on the loopback, as before";
  ASSERT_NE(open->Identify(""), nullptr);
  EXPECT_EQ(open->Identify("")->name, "host");
}

}  // namespace
}  // namespace kalvune::host
