/*
 * Reads, parses and appends the host's tenants file, one tab-separated line per tenant.
 * ParseTenants turns text into entries and raises on the first bad line. ReadTenantsFile adds a
 * permission check when a connect string holds a secret. AddTenant locks the file, rereads it
 * through ReadTenantsFile to refuse a duplicate name, and appends one line that holds only the
 * digest of a fresh token. Every failure goes through Fail, so each error carries kInvalidArgument
 * and the host's error source.
 */
#include "host/tenants_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "host/host_errors.h"
#include "host/private_file.h"
#include "platform/automation/error.h"
#include "platform/automation/secret_mask.h"

namespace kalvune::host {
namespace {

constexpr std::size_t kLongestName = 64;

[[noreturn]] void Fail(const std::string& description) {
  Raise(error::kInvalidArgument, kHostErrorSource, FromUtf8(description));
}

// Splits on every tab and keeps empty fields, so "a\t\tb" gives three fields with an empty middle
// one and "a" gives one; the result is never empty, which lets callers read fields[0] without a
// check.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string_view::npos ? line.npos : tab - at));
    if (tab == std::string_view::npos) return fields;
    at = tab + 1;
  }
}

std::string_view WithoutCarriageReturn(std::string_view line) {
  return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

// Writes all of `text` to `fd`.
void WriteAll(int fd, std::string_view text, const std::string& path) {
  // write may take fewer bytes than asked, so the loop resends the rest and retries after EINTR; a
  // zero-byte write counts as a failure so the loop cannot spin.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Fail("Cannot write the tenants file " + path + ": " + std::strerror(errno));
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

bool IsTenantName(std::string_view name) {
  return !name.empty() && name.size() <= kLongestName &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
         });
}

std::vector<TenantEntry> ParseTenants(std::string_view text) {
  std::vector<TenantEntry> tenants;
  std::istringstream stream{std::string(text)};
  int line_number = 0;
  for (std::string raw; std::getline(stream, raw);) {
    // Counted before the skip below, so blank and comment lines still advance the number that
    // errors report.
    ++line_number;
    const std::string_view line = WithoutCarriageReturn(raw);
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
    const std::vector<std::string_view> fields = Fields(line);
    const auto fail = [&](const std::string& description) {
      Fail(fmt::format("tenants, line {}: {}", line_number, description));
    };
    if (!IsTenantName(fields[0])) fail("a tenant's name is 1 to 64 letters, digits and \"-\"");
    const std::optional<TokenDigest> digest =
        fields.size() > 1 ? ParseDigestText(fields[1]) : std::nullopt;
    if (!digest) fail("expected NAME, a tab and sha256:DIGEST of its token");
    if (std::any_of(tenants.begin(), tenants.end(),
                    [&](const TenantEntry& tenant) { return tenant.name == fields[0]; })) {
      fail("the tenant " + std::string(fields[0]) + " is named twice");
    }
    TenantEntry& tenant = tenants.emplace_back(TenantEntry{std::string(fields[0]), *digest, {}});
    for (std::size_t i = 2; i < fields.size(); ++i) {
      if (!IsBlank(FromUtf8(fields[i]))) tenant.connect_strings.push_back(FromUtf8(fields[i]));
    }
  }
  return tenants;
}

std::vector<TenantEntry> ReadTenantsFile(const std::string& path) {
  const PrivateFile file = PrivateFile::Read(path, "tenants");
  std::vector<TenantEntry> tenants = ParseTenants(file.contents());
  for (const TenantEntry& tenant : tenants) {
    for (const Text& connect_string : tenant.connect_strings) {
      // A string that MaskSecrets changes holds a secret, and the file must then not be readable
      // by others; a file with no such string may have any permissions.
      if (MaskSecrets(connect_string) != connect_string) file.RequireUnreadableByOthers();
    }
  }
  return tenants;
}

std::string AddTenant(const std::string& path, std::string_view name,
                      const std::vector<Text>& connect_strings) {
  if (!IsTenantName(name)) Fail("A tenant's name is 1 to 64 letters, digits and \"-\"");
  for (const Text& connect_string : connect_strings) {
    // A tab or line break would split the written line into extra fields or extra tenant lines
    // when the file is parsed again.
    if (connect_string.find_first_of(u"\t\n\r") != Text::npos) {
      Fail("A tenant's connect string holds no tab or line break");
    }
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) Fail("Cannot open the tenants file " + path + ": " + std::strerror(errno));
  // Closes the descriptor on every exit, including the exceptions Fail raises, and closing also
  // drops the flock taken below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Two commands at once write one line each, the second seeing the first.
  if (::flock(fd, LOCK_EX) != 0) Fail("Cannot lock the tenants file " + path);
  // Reread under the lock through a separate open, so a name that another command has just added
  // is seen, and a file that is already malformed or too readable stops the add before anything is
  // written.
  for (const TenantEntry& tenant : ReadTenantsFile(path)) {
    if (tenant.name == name) Fail("The tenants file holds " + std::string(name) + " already");
  }
  std::string token = NewTenantToken(name);
  std::string line = std::string(name) + '\t' + DigestText(DigestOf(token));
  for (const Text& connect_string : connect_strings) line += '\t' + ToUtf8(connect_string);
  line += '\n';
  // A file that ends without a line break gets one, so that the new line stands on its own.
  if (const off_t size = ::lseek(fd, 0, SEEK_END); size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n') line.insert(0, "\n");
  }
  WriteAll(fd, line, path);
  // The token is returned only after its line has been flushed to disk.
  if (::fsync(fd) != 0) Fail("Cannot write the tenants file " + path + ": " + std::strerror(errno));
  return token;
}

}  // namespace kalvune::host
