// The password of a server database that the connection string leaves out: taken from the
// registration of that database for the forum the connection names, else from libpq's
// password file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/ado/ado.h"
#include "platform/ado/postgresql/postgresql.h"
#include "platform/crypto/crypto.h"
#include "platform/registry/registry.h"
#include "platform/state.h"
#include "support/forumdb.h"
#include "support/paths.h"
#include "support/pgcluster.h"

namespace kdx::ado {
namespace {

using test::PgDatabase;

constexpr char kSecret[] = "s3;cr\"et pw";

TEST(PostgresAddress, SplitsHostAndPort) {
    struct Case {
        const char* server;
        const char* port;
        const char* host;
        const char* wantPort;
    } cases[] = {
        {"db1", "", "db1", ""},
        {"db1", "5433", "db1", "5433"},
        {"db1:6000", "5433", "db1", "6000"},
        {"[::1]:6000", "", "::1", "6000"},
        {"[::1]", "7", "::1", "7"},
        {"::1", "", "::1", ""},  // a bare IPv6 address has no port
    };
    for (const Case& c : cases) {
        postgresql::ServerAddress a = postgresql::SplitServerAddress(c.server, c.port);
        EXPECT_EQ(a.host, c.host) << c.server;
        EXPECT_EQ(a.port, c.wantPort) << c.server;
    }
}

// A state directory with the machine store and key of its own, and the role kdx_pw (which the
// test server makes give its password). The connection names the forum "demo", as the entry
// pages of a forum on the server do.
class RegisteredPassword : public ::testing::Test {
  protected:
    void SetUp() override {
        if (db_.skipped()) GTEST_SKIP() << "No PostgreSQL server: set KDX_PG.";
        ASSERT_TRUE(db_.error().empty()) << db_.error();
        test::ExecSql(db_.ConnectionString(),
                      "DROP ROLE IF EXISTS kdx_pw; CREATE ROLE kdx_pw LOGIN PASSWORD "
                      "'s3;cr\"et pw'");
        state::SetDirectory(state_.str());
        ConnectionProperties p = ConnectionProperties::Parse(db_.ConnectionString());
        p.Set("User ID", "kdx_pw");
        plain_ = p.ToString();
        p.Set("Forum", "demo");
        cs_ = p.ToString();
    }
    void TearDown() override {
        ClearPool();
        state::SetDirectory("");
        if (!db_.skipped()) test::ExecSql(db_.ConnectionString(), "DROP ROLE IF EXISTS kdx_pw");
    }
    enum class Stored { Protected, Text };
    struct Registration {
        std::string forum = "demo";
        std::string server;    // the test server when empty
        std::string database;  // the test database when empty
        std::string user = "kdx_pw";
        std::string password = kSecret;
        Stored stored = Stored::Protected;
        std::string keyFile;  // the machine key when empty
    };
    // Registers a database for a forum the way the database registration does; change
    // alters the registration first.
    void Register(const std::function<void(Registration&)>& change = {}) {
        Registration r;
        if (change) change(r);
        if (r.server.empty()) r.server = Server();
        if (r.database.empty()) r.database = db_.name();
        if (r.keyFile.empty()) r.keyFile = state::MachineKeyPath();
        auto store = registry::Machine();
        const std::string key =
            std::string("software\\Tessavine\\keldrix2\\") + r.forum + "\\databases\\" + r.database;
        ASSERT_TRUE(store->CreateKey(key).ok());
        ASSERT_TRUE(store->SetString(key, "TypeID", "2").ok());
        ASSERT_TRUE(store->SetString(key, "ServerName", r.server).ok());
        ASSERT_TRUE(store->SetString(key, "UserName", r.user).ok());
        if (r.stored == Stored::Text) {
            ASSERT_TRUE(store->SetString(key, "Password", r.password).ok());
            return;
        }
        crypto::MachineKey machineKey;
        ASSERT_TRUE(crypto::MachineKey::LoadOrCreate(r.keyFile, machineKey).ok());
        std::vector<uint8_t> data = machineKey.Protect(r.password);
        ASSERT_TRUE(store
                        ->SetValue(key, "Password", registry::ValueType::Binary,
                                   std::string(data.begin(), data.end()))
                        .ok());
    }
    std::string Server() const { return db_.host() + ":" + db_.port(); }
    std::string WithForum(const std::string& forum) const {
        ConnectionProperties p = ConnectionProperties::Parse(plain_);
        p.Set("Forum", forum);
        return p.ToString();
    }

    PgDatabase db_{PgDatabase::Contents::Schema};
    test::TempDir state_;
    std::string plain_;  // no Forum key
    std::string cs_;     // Forum=demo
};

// The password comes from the named forum's own registration only: never from another forum
// that registered the same server, database and role.
TEST_F(RegisteredPassword, TakenFromTheForumsOwnRegistrationOnly) {
    crypto::MachineKey own;  // the machine's own key is there in every case
    ASSERT_TRUE(crypto::MachineKey::LoadOrCreate(state::MachineKeyPath(), own).ok());
    std::string upper = db_.name();
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    using Change = std::function<void(Registration&)>;
    const Change same = [](Registration&) {};
    auto set = [](std::string Registration::*field, std::string value) -> Change {
        return [field, value](Registration& r) { r.*field = value; };
    };
    const Change asText = [](Registration& r) { r.stored = Stored::Text; };
    struct Case {
        const char* label;
        std::vector<Change> registrations;
        std::string connection;
        bool opens;
    } cases[] = {
        {"nothing registered", {}, cs_, false},
        {"registered, protected", {same}, cs_, true},
        {"registered as text", {asText}, cs_, true},
        {"registered as text with outer blanks, trimmed",
         {[](Registration& r) {
             r.stored = Stored::Text;
             r.password = std::string("  ") + kSecret + " ";
         }},
         cs_,
         true},
        {"a user name and server with outer blanks, trimmed",
         {[this](Registration& r) {
             r.user = " kdx_pw ";
             r.server = " " + Server() + " ";
         }},
         cs_,
         true},
        {"the database name ignores case", {set(&Registration::database, upper)}, cs_, true},
        {"the forum name ignores case", {set(&Registration::forum, "DEMO")}, cs_, true},
        {"only another forum registered it", {set(&Registration::forum, "other")}, cs_, false},
        {"another forum's, and another database of its own",
         {set(&Registration::forum, "other"), set(&Registration::database, "KDX_T_x")},
         cs_,
         false},
        {"no forum named", {same}, plain_, false},
        {"a forum name that leads to another key",
         {set(&Registration::forum, "other")},
         WithForum("demo\\..\\other"),
         false},
        {"another port", {set(&Registration::server, db_.host() + ":1")}, cs_, false},
        {"another user", {set(&Registration::user, "kdx")}, cs_, false},
        {"wrong password", {set(&Registration::password, "nope")}, cs_, false},
        {"protected with another key",
         {set(&Registration::keyFile, state_.str() + "/other.key")},
         cs_,
         false},
    };
    for (const Case& c : cases) {
        ClearPool();
        registry::Machine()->DeleteKey("software\\Tessavine");
        for (const Change& change : c.registrations) Register(change);
        Connection connection;
        Status s = connection.Open(c.connection);
        EXPECT_EQ(s.ok(), c.opens) << c.label << ": " << s.ToString();
        if (s.ok()) {
            Recordset rs;
            ASSERT_TRUE(rs.Open("SELECT current_user", connection).ok());
            EXPECT_EQ(rs.FieldAt(0)->Value().AsString(), "kdx_pw") << c.label;
        } else {
            EXPECT_EQ(s.number(), kErrConnection) << c.label;
            EXPECT_EQ(s.description().find(kSecret), std::string::npos) << c.label;
        }
    }
}

// A session opened with one forum's password is never handed to a connection of another.
TEST_F(RegisteredPassword, PooledSessionsStayWithTheirForum) {
    Register();
    Connection mine;
    ASSERT_TRUE(mine.Open(cs_).ok());
    mine.Close();  // back to the pool
    Connection other;
    EXPECT_FALSE(other.Open(WithForum("other")).ok());
    Connection none;
    EXPECT_FALSE(none.Open(plain_).ok());
}

TEST_F(RegisteredPassword, GivenPasswordsComeFirst) {
    Register();
    ConnectionProperties wrong = ConnectionProperties::Parse(cs_);
    wrong.Set("Password", "wrong");
    Connection inString, asArgument;
    EXPECT_FALSE(inString.Open(wrong.ToString()).ok());
    EXPECT_FALSE(asArgument.Open(cs_, "", "wrong").ok());
}

// libpq's password file serves a connection whose forum registered no password (or none at
// all), and looking for one creates no store.
TEST_F(RegisteredPassword, PasswordFileWhenNoneIsRegistered) {
    const std::string passfile = state_.str() + "/pgpass";
    {
        std::ofstream f(passfile);
        f << "*:*:*:kdx_pw:s3;cr\"et pw\n";
    }
    std::filesystem::permissions(
        passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    setenv("PGPASSFILE", passfile.c_str(), 1);
    Connection nothing;
    Status s = nothing.Open(cs_);
    EXPECT_TRUE(s.ok()) << s.ToString();
    EXPECT_FALSE(std::filesystem::exists(state::RegistryPath()));
    EXPECT_FALSE(std::filesystem::exists(state::MachineKeyPath()));
    nothing.Close();
    ClearPool();

    Register([](Registration& r) { r.password.clear(); });
    Connection empty;
    s = empty.Open(cs_);
    unsetenv("PGPASSFILE");
    EXPECT_TRUE(s.ok()) << s.ToString();
}

}  // namespace
}  // namespace kdx::ado
