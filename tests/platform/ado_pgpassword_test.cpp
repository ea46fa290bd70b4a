// The password of a server database that the connection string leaves out: taken from the
// protected registration of the database in the machine store, else from libpq's password file.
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
constexpr char kDatabases[] = "software\\Tessavine\\keldrix2\\demo\\databases";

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
// test server makes give its password).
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
        cs_ = p.ToString();
    }
    void TearDown() override {
        ClearPool();
        state::SetDirectory("");
        if (!db_.skipped()) test::ExecSql(db_.ConnectionString(), "DROP ROLE IF EXISTS kdx_pw");
    }
    // Registers the test database for the forum "demo" the way the forum pages do.
    void Register(const std::string& server, const std::string& database, const std::string& user,
                  const std::string& password, const std::string& keyFile) {
        auto store = registry::Machine();
        const std::string key = std::string(kDatabases) + "\\" + database;
        ASSERT_TRUE(store->CreateKey(key).ok());
        ASSERT_TRUE(store->SetString(key, "TypeID", "2").ok());
        ASSERT_TRUE(store->SetString(key, "ServerName", server).ok());
        ASSERT_TRUE(store->SetString(key, "UserName", user).ok());
        crypto::MachineKey machineKey;
        ASSERT_TRUE(crypto::MachineKey::LoadOrCreate(keyFile, machineKey).ok());
        std::vector<uint8_t> data = machineKey.Protect(password);
        ASSERT_TRUE(store
                        ->SetValue(key, "Password", registry::ValueType::Binary,
                                   std::string(data.begin(), data.end()))
                        .ok());
    }
    std::string Server() const { return db_.host() + ":" + db_.port(); }

    PgDatabase db_{PgDatabase::Contents::Schema};
    test::TempDir state_;
    std::string cs_;
};

TEST_F(RegisteredPassword, TakenFromTheMatchingRegistration) {
    const std::string machineKey = state::MachineKeyPath();
    const std::string otherKey = state_.str() + "/other.key";
    crypto::MachineKey own;  // the machine's own key is there in every case
    ASSERT_TRUE(crypto::MachineKey::LoadOrCreate(machineKey, own).ok());
    struct Case {
        const char* label;
        std::function<void()> arrange;
        bool opens;
    } cases[] = {
        {"nothing registered", [] {}, false},
        {"registered", [&] { Register(Server(), db_.name(), "kdx_pw", kSecret, machineKey); },
         true},
        {"the database name ignores case",
         [&] {
             Register(Server(), "KDX_T_x", "kdx_pw", "", machineKey);  // another database
             std::string upper = db_.name();
             for (char& c : upper) c = static_cast<char>(std::toupper(c));
             Register(Server(), upper, "kdx_pw", kSecret, machineKey);
         },
         true},
        {"another port",
         [&] { Register(db_.host() + ":1", db_.name(), "kdx_pw", kSecret, machineKey); }, false},
        {"another user", [&] { Register(Server(), db_.name(), "kdx", kSecret, machineKey); },
         false},
        {"wrong password", [&] { Register(Server(), db_.name(), "kdx_pw", "nope", machineKey); },
         false},
        {"protected with another key",
         [&] { Register(Server(), db_.name(), "kdx_pw", kSecret, otherKey); }, false},
    };
    for (const Case& c : cases) {
        ClearPool();
        registry::Machine()->DeleteKey("software\\Tessavine");
        c.arrange();
        Connection connection;
        Status s = connection.Open(cs_);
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

TEST_F(RegisteredPassword, GivenPasswordsComeFirst) {
    Register(Server(), db_.name(), "kdx_pw", kSecret, state::MachineKeyPath());
    ConnectionProperties wrong = ConnectionProperties::Parse(cs_);
    wrong.Set("Password", "wrong");
    Connection inString, asArgument;
    EXPECT_FALSE(inString.Open(wrong.ToString()).ok());
    EXPECT_FALSE(asArgument.Open(cs_, "", "wrong").ok());
}

TEST_F(RegisteredPassword, PasswordFileWhenNoneIsRegisteredAndNoStoreIsMade) {
    const std::string passfile = state_.str() + "/pgpass";
    {
        std::ofstream f(passfile);
        f << "*:*:*:kdx_pw:s3;cr\"et pw\n";
    }
    std::filesystem::permissions(
        passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    setenv("PGPASSFILE", passfile.c_str(), 1);
    Connection connection;
    Status s = connection.Open(cs_);
    unsetenv("PGPASSFILE");
    EXPECT_TRUE(s.ok()) << s.ToString();
    EXPECT_FALSE(std::filesystem::exists(state::RegistryPath()));
    EXPECT_FALSE(std::filesystem::exists(state::MachineKeyPath()));
}

}  // namespace
}  // namespace kdx::ado
