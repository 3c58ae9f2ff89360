// Hostile requests against a running host, as a table: each case is the bytes a client sends and
// the answer the host must give. After every case the host must still answer a good request with
// the known-good answer, and no file in its folder (which is also the working folder, where a
// relative name would land) may have been created, removed or changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_errors.h"
#include "host/host_test_library.h"
#include "host/host_test_support.h"
#include "host/running_server.h"
#include "host/test_http_client.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpAnswer;
using namespace std::string_literals;

// What the host must answer.
struct Outcome {
  // kOk and kHandled both expect a 200 envelope with ok true and differ only in whether it carries
  // a "handled" key; kError checks ok false and the error number; kClosed only checks that the
  // host closed.
  enum Kind { kOk, kHandled, kError, kClosed };
  Kind kind;
  int status = 0;
  std::int32_t number = 0;  // the error's number (kError)
  // The envelope's value must equal the known-good answer of the good request (kOk).
  bool good_value = false;
};
// Aggregate order is kind, status, number, good_value: Ok checks success only, GoodAnswer also
// compares the value with the known-good answer.
Outcome Ok() { return {Outcome::kOk, 200}; }
Outcome GoodAnswer() { return {Outcome::kOk, 200, 0, true}; }
Outcome Handled() { return {Outcome::kHandled, 200}; }
Outcome Error(int status, std::int32_t number) { return {Outcome::kError, status, number}; }
// The host closes the connection without an answer.
Outcome Closed() { return {Outcome::kClosed}; }

struct HostileCase {
  std::string name;
  std::string bytes;  // the request, as sent
  Outcome outcome;
  bool trickle = false;  // sent a byte at a time, 20 ms apart, until the host answers
};

// Content-Length is the exact byte count of body, so an empty body gives "Content-Length: 0". Each
// extra header must end in CRLF.
std::string Request(const std::string& target, const std::string& body,
                    const std::string& headers = "") {
  return "POST /api/" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Each chunk is its hex size, CRLF, data, CRLF, and a zero-size chunk ends the body: a 10-byte
// body with chunk 7 gives "7\r\n" plus 7 bytes, "3\r\n" plus 3 bytes, then "0\r\n\r\n".
std::string Chunked(const std::string& target, const std::string& body, std::size_t chunk) {
  std::string bytes = "POST /api/" + target +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::string part = body.substr(at, chunk);
    char size[32];
    // %zx writes the size in lowercase hex without padding: 60000 becomes ea60.
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    bytes += size + part + "\r\n";
  }
  return bytes + "0\r\n\r\n";
}

// {"args":[...]} from JSON texts written as they stand (so that they may be malformed).
std::string ArgsBody(const std::vector<std::string>& args) {
  std::string body = R"({"args":[)";
  // Commas go only between items, so an empty last item leaves a trailing comma, as the
  // trailing-comma case needs.
  for (std::size_t i = 0; i < args.size(); ++i) body += (i ? "," : "") + args[i];
  return body + "]}";
}

// Escapes quotes and control characters, a NUL included, so any text stays a valid JSON string.
std::string Quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// Every file below `folder` (links not followed) with its size and modification time.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keyed by path, so comparing two snapshots catches files added, removed, resized or touched.
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    // lstat describes a link itself rather than its target; an entry that cannot be read is
    // skipped.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    files[entry.path().string()] = std::to_string(info.st_size) + " bytes, modified " +
                                   std::to_string(info.st_mtim.tv_sec) + "." +
                                   std::to_string(info.st_mtim.tv_nsec);
  }
  return files;
}

// Each test gets a fresh demo folder, the Probe class and a host whose working folder is the demo
// folder, so a relative database name would land where Snapshot looks. Members are destroyed in
// reverse order, so demo_ and probe_ outlive the server.
class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Restored in TearDown; otherwise the process would be left in a folder that DemoFolder
    // deletes.
    working_folder_ = fs::current_path();
    fs::current_path(demo_.path());
    // Both links point at the demo database, but only allowed-link.db is on the allow-list below,
    // so the tests can tell checking by name apart from following links.
    fs::create_symlink(demo_.database(), demo_.path() / "allowed-link.db");
    fs::create_symlink(demo_.database(), demo_.path() / "link.db");

    // Names that are allowed but must not be opened: a link, a `file:` name, a missing file.
    ServerSettings settings = testing::TestSettings(
        demo_, "",
        {FromUtf8("Provider=SQLite;Data Source=" + Path("allowed-link.db")),
         FromUtf8("Provider=SQLite;Data Source=file:" + Path("made.db") + "?mode=rwc"),
         FromUtf8("Provider=SQLite;Data Source=" + Path("missing.db"))});
    // With 300 ms limits, a head or body that never ends is answered with 408 quickly instead of
    // after the default timeouts.
    settings.head_timeout = 300ms;
    settings.body_timeout = 300ms;
    settings.idle_timeout = 300ms;
    server_.emplace(std::move(settings));
  }
  void TearDown() override {
    server_.reset();
    fs::current_path(working_folder_);
  }

  std::string Path(const std::string& name) const { return (demo_.path() / name).string(); }
  // Places data_source inside the braces as it stands, for user 1 in English.
  std::string Dsn(const std::string& data_source) const {
    return "ConnectString={Provider=SQLite;Data Source=" + data_source +
           "};DBMS Name=SQLite;DBMS Version=3;UserID=1;Language=ENG";
  }

  // The good request, and its answer as it was before any hostile request.
  std::string GoodRequest() const {
    return Request("Kalvune.CUserZBInfo/GetUserZBHTML",
                   ArgsBody({Quoted(demo_.PropertyString(1, "ENG")), "1"}));
  }
  // A new connection for each case, so no half-read request carries over to the next.
  std::optional<HttpAnswer> Send(const HostileCase& c) {
    testing::TestClient client(server_->port(), 10s);
    if (!c.trickle) {
      client.SendRaw(c.bytes);  // the host may close before it has read everything
    } else {
      // Stops once an answer is waiting or a send fails, so a timed-out head does not keep the
      // loop sending its remaining bytes at 20 ms each.
      for (std::size_t i = 0; i < c.bytes.size() && !client.AnswerWaiting(); ++i) {
        if (!client.SendRaw(c.bytes.substr(i, 1))) break;
        std::this_thread::sleep_for(20ms);
      }
    }
    if (c.outcome.kind == Outcome::kClosed) {
      EXPECT_TRUE(client.ClosedByServer()) << c.name;
      return std::nullopt;
    }
    return client.ReadAnswer();
  }

  // The snapshot is taken before the hostile request, so any file it creates shows up. After the
  // checks on its answer, the good request goes out on a new connection and must still give the
  // first known-good value.
  void Check(const HostileCase& c, const nlohmann::json& good_value) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> before = Snapshot(demo_.path());
    const std::optional<HttpAnswer> answer = Send(c);
    if (c.outcome.kind != Outcome::kClosed) {
      ASSERT_TRUE(answer) << "no answer";
      EXPECT_EQ(answer->status, c.outcome.status) << answer->body.substr(0, 300);
      // The false argument makes parse return a discarded value instead of throwing, so a non-JSON
      // body fails is_object below.
      const nlohmann::json envelope = nlohmann::json::parse(answer->body, nullptr, false);
      ASSERT_TRUE(envelope.is_object()) << answer->body.substr(0, 300);
      switch (c.outcome.kind) {
        case Outcome::kOk:
          EXPECT_EQ(envelope["ok"], true) << envelope.dump().substr(0, 300);
          EXPECT_FALSE(envelope.contains("handled")) << envelope.dump().substr(0, 300);
          if (c.outcome.good_value) {
            EXPECT_EQ(envelope["value"], good_value);
          }
          break;
        case Outcome::kHandled:
          EXPECT_EQ(envelope["ok"], true) << envelope.dump().substr(0, 300);
          EXPECT_TRUE(envelope.contains("handled")) << envelope.dump().substr(0, 300);
          break;
        case Outcome::kError:
          EXPECT_EQ(envelope["ok"], false) << envelope.dump().substr(0, 300);
          // A missing /error/number reads as 0, which fails the comparison instead of throwing.
          EXPECT_EQ(envelope.value("/error/number"_json_pointer, 0), c.outcome.number)
              << envelope.dump().substr(0, 300);
          break;
        case Outcome::kClosed:
          break;
      }
    }
    const std::optional<HttpAnswer> good =
        testing::TestClient(server_->port(), 10s)
            .Request("POST", "/api/Kalvune.CUserZBInfo/GetUserZBHTML",
                     ArgsBody({Quoted(demo_.PropertyString(1, "ENG")), "1"}));
    ASSERT_TRUE(good) << "the host does not answer a good request any more";
    EXPECT_EQ(good->status, 200);
    EXPECT_EQ(nlohmann::json::parse(good->body)["value"], good_value);
    EXPECT_EQ(Snapshot(demo_.path()), before) << "a file was created, removed or changed";
  }

  // The known-good value comes from the host before any hostile case; an ASSERT failing here
  // returns before any case runs. All cases then share one server.
  void CheckAll(const std::vector<HostileCase>& cases) {
    const std::optional<HttpAnswer> good =
        testing::TestClient(server_->port(), 10s)
            .Request("POST", "/api/Kalvune.CUserZBInfo/GetUserZBHTML",
                     ArgsBody({Quoted(demo_.PropertyString(1, "ENG")), "1"}));
    ASSERT_TRUE(good);
    ASSERT_EQ(good->status, 200) << good->body;
    const nlohmann::json good_value = nlohmann::json::parse(good->body)["value"];
    // operator[] turns a missing "value" into null; requiring a string makes the later comparisons
    // compare real content.
    ASSERT_TRUE(good_value.is_string());
    for (const HostileCase& c : cases) Check(c, good_value);
  }

  testing::DemoFolder demo_;
  testing::ScopedProbeClass probe_;
  fs::path working_folder_;
  // Optional so that the server is built in SetUp, after the working folder changes, and stopped
  // in TearDown before the folder is restored.
  std::optional<testing::RunningServer> server_;
};

// The empty body reaches Make and fails for its argument count; every other refusal here carries
// kInvalidArgument, and a connection that sends nothing is closed without an answer.
TEST_F(HostileInputTest, AnswersMalformedTransfersAndSlowClients) {
  const std::string good_body = ArgsBody({Quoted(demo_.PropertyString(1, "ENG")), "1"});
  // No blank line ends this head, so each case either completes it or leaves it open.
  const std::string head_only = "POST /api/HostTest.Probe/Make HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // 1048577 is one byte past 1 MiB, so that case is refused from its head alone; the two 1 MiB
  // strings go past the limit once wrapped in JSON. The 18 hex digits of the chunk size need 72
  // bits, 17 << 10 pads the head to 17 KiB, and the s suffix keeps the embedded NUL in its
  // literal.
  CheckAll({
      {"an empty body", Request("HostTest.Probe/Make", ""), Error(400, error::kWrongArgumentCount)},
      {"Content-Length over the limit", head_only + "Content-Length: 1048577\r\n\r\n{",
       Error(413, error::kInvalidArgument)},
      {"a body over 1 MiB, sent",
       Request("HostTest.Probe/Make", ArgsBody({Quoted(std::string(1 << 20, 'a'))})),
       Error(413, error::kInvalidArgument)},
      {"a chunked body over 1 MiB",
       Chunked("HostTest.Probe/Make", ArgsBody({Quoted(std::string(1 << 20, 'a'))}), 60000),
       Error(413, error::kInvalidArgument)},
      {"a chunked good request", Chunked("Kalvune.CUserZBInfo/GetUserZBHTML", good_body, 7),
       GoodAnswer()},
      {"a chunk size that overflows",
       head_only + "Transfer-Encoding: chunked\r\n\r\n"
                   "ffffffffffffffffff\r\nabc\r\n0\r\n\r\n",
       Error(400, error::kInvalidArgument)},
      {"Content-Length and chunked both",
       head_only + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       Error(400, error::kInvalidArgument)},
      {"two Content-Lengths", head_only + "Content-Length: 2\r\nContent-Length: 9\r\n\r\n{}",
       Error(400, error::kInvalidArgument)},
      {"a head over 16 KiB", head_only + "X-Pad: " + std::string(17 << 10, 'a') + "\r\n\r\n",
       Error(431, error::kInvalidArgument)},
      {"a NUL byte in the head",
       "POST /api/HostTest.Probe/Make HTTP/1.1\r\nHost: 127.0.0.1\0x\r\nContent-Length: 0\r\n\r\n"s,
       Error(400, error::kInvalidArgument)},
      {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
       Error(400, error::kInvalidArgument)},
      {"a head that never ends", head_only, Error(408, error::kInvalidArgument)},
      {"a head sent a byte at a time", head_only + "X-Slow: " + std::string(100, 'a') + "\r\n",
       Error(408, error::kInvalidArgument), true},
      {"a body that never ends",
       head_only + "Content-Length: 100\r\n\r\n{\"args\":", Error(408, error::kInvalidArgument)},
      {"a connection that sends nothing", "", Closed()},
  });
}

// The nested arguments are valid JSON in the user-id position, where no array or object converts
// to an integer, so they answer a type mismatch whatever their depth. A million unclosed brackets
// are malformed JSON.
TEST_F(HostileInputTest, AnswersMalformedAndDeeplyNestedJson) {
  const std::string dsn = Quoted(demo_.PropertyString(1, "ENG"));
  const std::string target = "Kalvune.CUserZBInfo/GetUserZBHTML";
  CheckAll({
      {"a cut-off body", Request(target, R"({"args":[)" + dsn),
       Error(400, error::kInvalidArgument)},
      {"a trailing comma", Request(target, ArgsBody({dsn, "1", ""})),
       Error(400, error::kInvalidArgument)},
      {"a body that is an array", Request(target, "[" + dsn + ",1]"),
       Error(400, error::kInvalidArgument)},
      {"args that is an object", Request(target, R"({"args":{"0":1}})"),
       Error(400, error::kInvalidArgument)},
      {"a repeated args", Request(target, R"({"args":[1],"args":)" + ArgsBody({dsn, "1"}) + "}"),
       Error(400, error::kInvalidArgument)},
      {"300,000 nested arrays as an argument",
       Request(target, ArgsBody({dsn, std::string(300000, '[') + std::string(300000, ']')})),
       Error(400, error::kTypeMismatch)},
      {"100,000 nested objects as an argument",
       Request(target, ArgsBody({dsn,
                                 [] {
                                   // 100000 levels of {"a": around a 1, closed by as many braces.
                                   std::string nested;
                                   for (int i = 0; i < 100000; ++i) nested += R"({"a":)";
                                   return nested + "1" + std::string(100000, '}');
                                 }()})),
       Error(400, error::kTypeMismatch)},
      {"1,000,000 open brackets", Request(target, std::string(1000000, '[')),
       Error(400, error::kInvalidArgument)},
  });
}

// Encoding faults, 1e400 and 5000 digits are refused as invalid in every position, while an
// escaped NUL and 2^64 are answered according to the argument's type.
TEST_F(HostileInputTest, AnswersBadTextAndNumbersInEveryArgument) {
  // Describe takes one argument of each declared kind; GetUserZBHTML a property string and a
  // user id. Each bad value goes into each argument in turn, the others staying good.
  struct Method {
    std::string target;
    std::vector<std::string> good;
    // The answer to text with an escaped NUL in each argument: a text argument takes it (a
    // property string that is no property string is the method's failure to handle), others
    // answer a type mismatch.
    std::vector<Outcome> nul;
    // The answer to 2^64 in each argument: text takes it, and so does a flag (not zero: True)
    // and a double; an integer, a date or an amount overflows.
    std::vector<Outcome> huge;
  };
  const Outcome overflow = Error(400, error::kOverflow);
  const Outcome mismatch = Error(400, error::kTypeMismatch);
  // Each Outcome vector has one entry for each position in good, in the same order.
  const std::vector<Method> methods = {
      {"HostTest.Probe/Describe",
       {"5", Quoted("x"), "true", Quoted("2024-01-31"), "1.5", "7"},
       {mismatch, Ok(), mismatch, mismatch, mismatch, mismatch},
       {overflow, Ok(), Ok(), overflow, overflow, Ok()}},
      {"Kalvune.CUserZBInfo/GetUserZBHTML",
       {Quoted(demo_.PropertyString(1, "ENG")), "1"},
       {Handled(), mismatch},
       {Handled(), overflow}},
  };
  std::vector<HostileCase> cases;
  for (const Method& method : methods) {
    for (std::size_t i = 0; i < method.good.size(); ++i) {
      // Copies the good arguments and replaces only position i, so each case has exactly one bad
      // argument.
      auto with = [&](const std::string& value) {
        std::vector<std::string> args = method.good;
        args[i] = value;
        return Request(method.target, ArgsBody(args));
      };
      const std::string where = method.target + " argument " + std::to_string(i) + ": ";
      // Built with length 5 so that the raw NUL between a and b stays in the string.
      cases.push_back({where + "raw NUL byte", with(std::string("\"a\0b\"", 5)),
                       Error(400, error::kInvalidArgument)});
      cases.push_back({where + "invalid UTF-8", with("\"a\xff\xfe\xc0\xaf\""),
                       Error(400, error::kInvalidArgument)});
      cases.push_back({where + "UTF-8 of a surrogate", with("\"\xed\xa0\x80\""),
                       Error(400, error::kInvalidArgument)});
      cases.push_back({where + "lone high surrogate", with(R"("\ud800")"),
                       Error(400, error::kInvalidArgument)});
      cases.push_back({where + "lone low surrogate", with(R"("a\udc00")"),
                       Error(400, error::kInvalidArgument)});
      cases.push_back({where + "escaped NUL", with(R"("a\u0000b")"), method.nul[i]});
      // 1e400 is beyond the range of a double, so it is refused rather than taken as infinity.
      cases.push_back({where + "1e400", with("1e400"), Error(400, error::kInvalidArgument)});
      // 18446744073709551616 is 2^64, one more than the largest unsigned 64-bit value.
      cases.push_back({where + "2^64", with("18446744073709551616"), method.huge[i]});
      cases.push_back({where + "a number of 5000 digits", with(std::string(5000, '9')),
                       Error(400, error::kInvalidArgument)});
    }
  }
  // A NUL inside the path must not cut the name short on its way to the allow-list.
  cases.push_back(
      {"a NUL inside the Data Source",
       Request("Kalvune.CUserZBInfo/GetZBHTML",
               ArgsBody({Quoted(Dsn(demo_.database() + std::string(1, '\0') + "/../made.db"))})),
       Error(403, kPermissionDenied)});
  CheckAll(cases);
}

// Braces and repeated keys that might confuse the parsing of property strings. The status shows
// whether the host refused the string itself (403) or passed it to the method, whose error handler
// answered (Handled); in neither case may made.db appear in the folder snapshot.
TEST_F(HostileInputTest, AnswersHostilePropertyStrings) {
  const std::string target = "Kalvune.CUserZBInfo/GetUserZBHTML";
  const std::string demo = "Provider=SQLite;Data Source=" + demo_.database();
  std::string many_keys;
  // 100000 empty keys, k0= to k99999=, placed before a valid property string that must still be
  // found.
  for (int i = 0; i < 100000; ++i) many_keys += "k" + std::to_string(i) + "=;";
  auto props = [&](const std::string& text) {
    return Request(target, ArgsBody({Quoted(text), "1"}));
  };
  CheckAll({
      {"100,000 keys before the good ones", props(many_keys + demo_.PropertyString(1, "ENG")),
       GoodAnswer()},
      {"an unclosed brace", props("ConnectString={" + demo + ";UserID=1;Language=ENG"),
       Error(403, kPermissionDenied)},
      {"a brace that hides another database",
       props("ConnectString={" + demo +
             "};X={;ConnectString={Provider=SQLite;Data Source=" + Path("made.db") + "};UserID=1"),
       Handled()},
      {"a closing brace first", props("}ConnectString={" + demo + "};UserID=1;Language=ENG"),
       Handled()},
      {"100,000 opening braces", props("ConnectString=" + std::string(100000, '{')),
       Error(403, kPermissionDenied)},
      {"100,000 closing braces", props(std::string(100000, '}') + ";UserID=1"), Handled()},
      {"a repeated ConnectString",
       props("ConnectString={" + demo +
             "};ConnectString={Provider=SQLite;Data Source=" + Path("made.db") + "};UserID=1"),
       Handled()},
  });
}

// A path that leaves the folder and comes back still reaches the demo database. Links, relative
// names and file: names are refused unless they are allowed by name, and Mode=Create is refused
// even on an allowed name. The allowed link, file: name and missing file reach the method but end
// in its handled failure, and the snapshot shows that nothing was created.
TEST_F(HostileInputTest, OpensNoDatabaseThroughPathTricks) {
  // The demo folder's own name, for the ../ path that climbs out and straight back in.
  const std::string folder = demo_.path().filename().string();
  auto zb_html = [&](const std::string& data_source) {
    return Request("Kalvune.CUserZBInfo/GetZBHTML", ArgsBody({Quoted(Dsn(data_source))}));
  };
  CheckAll({
      {"../ out of the folder", zb_html(Path("../../etc/passwd")), Error(403, kPermissionDenied)},
      {"../ back into the folder", zb_html(Path("../" + folder + "/kalvune-demo.db")), Ok()},
      {"a relative name", zb_html("made.db"), Error(403, kPermissionDenied)},
      {"a link to the demo database", zb_html(Path("link.db")), Error(403, kPermissionDenied)},
      {"an allowed link", zb_html(Path("allowed-link.db")), Handled()},
      {"a file: name", zb_html("file:" + demo_.database()), Error(403, kPermissionDenied)},
      {"a file: name that creates", zb_html("file:" + Path("other.db") + "?mode=rwc"),
       Error(403, kPermissionDenied)},
      {"an allowed file: name that would create",
       Request("Kalvune.CUserZBInfo/GetZBHTML",
               ArgsBody({Quoted("ConnectString={Provider=SQLite;Data Source=file:" +
                                Path("made.db") + "?mode=rwc};UserID=1")})),
       Handled()},
      {"an allowed file that is missing", zb_html(Path("missing.db")), Handled()},
      {"Mode=Create on the demo database", zb_html(demo_.database() + ";Mode=Create"),
       Error(403, kPermissionDenied)},
      {"Mode=Create on a new file", zb_html(Path("made.db") + ";Mode=Create"),
       Error(403, kPermissionDenied)},
      {"Mode=Create on an allowed missing file", zb_html(Path("missing.db") + ";Mode=Create"),
       Error(403, kPermissionDenied)},
  });
}

}  // namespace
}  // namespace kalvune::host
