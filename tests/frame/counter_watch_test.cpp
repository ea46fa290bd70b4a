// On a server database the counters are taken without a query while a listening connection
// has heard of no change: every change from outside the process still reaches the next
// request once the server has told of it, and a listener that is lost never lets the last
// values stand.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <string>
#include <thread>

#include "admin/cDatabasesBL.h"
#include "frame/cContext.h"
#include "platform/ado/postgresql/postgresql.h"
#include "platform/ado/postgresql/watch.h"
#include "platform/asp/asp.h"
#include "support/forum.h"
#include "support/forumdb.h"
#include "support/pgcluster.h"

namespace {

using namespace kdx;

class CounterWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        if (db_.engine() != test::Engine::PostgreSQL) GTEST_SKIP() << "a server's notifications";
        raw_ = PQconnectdb(db_.Pg()->ConnInfo().c_str());
        ASSERT_EQ(PQstatus(raw_), CONNECTION_OK) << PQerrorMessage(raw_);
        Raw("SET search_path = dbo, public");
    }
    void TearDown() override {
        if (raw_) PQfinish(raw_);
    }

    // A statement on a libpq connection of its own, behind the provider's back.
    std::string Raw(const std::string& sql) {
        PGresult* res = PQexec(raw_, sql.c_str());
        const ExecStatusType st = PQresultStatus(res);
        EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
            << sql << ": " << PQresultErrorMessage(res);
        std::string value =
            st == PGRES_TUPLES_OK && PQntuples(res) > 0 ? PQgetvalue(res, 0, 0) : "";
        PQclear(res);
        return value;
    }
    std::string Truth() { return Raw("SELECT Body FROM KDXTConfigs WHERE Name='[datacounter]'"); }

    // The data counter as a request reads it at its start.
    std::string Seen() {
        asp::MemoryContext scripting;
        scripting.SetPage(test::kForumPage);
        keldrix::cContext context;
        context.SetScriptingContext(&scripting);
        context.SetConnectionString(db_.ConnectionString());
        EXPECT_TRUE(context.Initialize());
        return context.Config().DataCounter().value_or("");
    }

    // The counter a request reads once the notification of a change to `expected` arrived
    // (it travels on a connection of its own), within a few seconds.
    std::string SeenOnceTold(const std::string& expected) {
        std::string seen;
        for (int i = 0; i < 500 && (seen = Seen()) != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return seen;
    }

    // Whether the listener vouches for the counters within a few seconds.
    bool Listening() {
        ado::Connection connection;
        if (!connection.Open(db_.ConnectionString()).ok()) return false;
        for (int i = 0; i < 500; ++i) {
            if (connection.ChangeStamp(keldrix::cDatabasesBL::kCounterChannel,
                                       "SELECT Name, Body FROM KDXTConfigs WHERE Name IN "
                                       "('[changecounter]', '[datacounter]') ORDER BY Name"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    test::ForumDb db_;
    PGconn* raw_ = nullptr;
};

TEST_F(CounterWatch, ChangesFromOutsideReachTheNextRequest) {
    Seen();
    ASSERT_TRUE(Listening());
    const char* const changes[] = {
        "UPDATE KDXTUsers SET FirstName='x' WHERE LoginName='Admin'",
        "TRUNCATE KDXTFilters",
        "INSERT INTO KDXTConfigs (Name, Body, System) VALUES ('[watched]', 'a', 0)",
        "UPDATE KDXTConfigs SET Body='b' WHERE Name='[watched]'",
        "DO $$ BEGIN SET LOCAL session_replication_role = replica; "
        "UPDATE KDXTMessages SET Subject='y'; END $$",
    };
    for (const char* sql : changes) {
        SCOPED_TRACE(sql);
        const std::string before = Seen();
        EXPECT_EQ(before, Truth());
        Raw(sql);
        const std::string after = Truth();
        ASSERT_NE(after, before);
        EXPECT_EQ(SeenOnceTold(after), after);
    }
}

TEST_F(CounterWatch, ALostListenerLetsNoValueStand) {
    Seen();
    ASSERT_TRUE(Listening());
    const std::string listener =
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
        "application_name = 'keldrix2 listener'";
    const std::string pid = Raw(listener);
    ASSERT_FALSE(pid.empty());
    Raw("SELECT pg_terminate_backend(" + pid + ")");
    for (int i = 0; i < 500 && Raw(listener + " AND pid = " + pid) == pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Changed while nobody listens: the very next request reads the counters again.
    Raw("UPDATE KDXTUsers SET FirstName='z' WHERE LoginName='Admin'");
    EXPECT_EQ(Seen(), Truth());
    // A new listener takes over, and changes reach the requests again.
    ASSERT_TRUE(Listening());
    Raw("UPDATE KDXTUsers SET FirstName='w' WHERE LoginName='Admin'");
    const std::string after = Truth();
    EXPECT_EQ(SeenOnceTold(after), after);
}

// While the listener has heard of nothing, a request sends nothing at all: neither the
// counters nor what is kept under them (the visitor's user row and rights). After a write
// the next request reads the counters and those rows once, and the one after it sends nothing
// again.
TEST_F(CounterWatch, UnchangedCountersCostNoStatement) {
    Seen();
    ASSERT_TRUE(Listening());
    Seen();
    // Past a beat of the probe, so that nothing read before listening moves the value now.
    std::this_thread::sleep_for(2 * ado::postgresql::Watch::kBeat);
    uint64_t start = ado::postgresql::RoundTrips();
    Seen();
    EXPECT_EQ(ado::postgresql::RoundTrips() - start, 0u);
    db_.Exec("UPDATE KDXTUsers SET FirstName='k' WHERE LoginName='Admin'");
    // The write's own notification moves the stamp again when it arrives.
    std::this_thread::sleep_for(2 * ado::postgresql::Watch::kBeat);
    start = ado::postgresql::RoundTrips();
    Seen();
    EXPECT_GT(ado::postgresql::RoundTrips() - start, 0u);
    start = ado::postgresql::RoundTrips();
    Seen();
    EXPECT_EQ(ado::postgresql::RoundTrips() - start, 0u);
}

// A change that notifies nobody (the counter row set by hand, as a restore leaves it) reaches
// the requests once the listener's probe has run.
TEST_F(CounterWatch, ChangesWithoutNotificationReachByTheProbe) {
    Seen();
    ASSERT_TRUE(Listening());
    Raw("UPDATE KDXTConfigs SET Body='by hand' WHERE Name='[datacounter]'");
    EXPECT_EQ(SeenOnceTold("by hand"), "by hand");
}

// Writes of this process are seen at once, without waiting for the notification.
TEST_F(CounterWatch, OwnWritesAreSeenAtOnce) {
    Seen();
    ASSERT_TRUE(Listening());
    for (int i = 0; i < 5; ++i) {
        db_.Exec("UPDATE KDXTUsers SET FirstName='n" + std::to_string(i) +
                 "' WHERE LoginName='Admin'");
        EXPECT_EQ(Seen(), Truth());
    }
}

// A database whose counter functions were made before they notified gets ones that do when
// the process first opens it; changes from outside then reach the requests as above.
TEST_F(CounterWatch, OlderCounterFunctionsAreMadeToNotify) {
    for (const auto& [function, row] : {std::pair{"KDXFCountChange", "[changecounter]"},
                                        std::pair{"KDXFCountData", "[datacounter]"}})
        Raw(std::string("CREATE OR REPLACE FUNCTION ") + function +
            "() RETURNS trigger AS $$ BEGIN UPDATE KDXTConfigs SET Body = md5(random()::text) "
            "WHERE Name = '" +
            row + "'; RETURN NULL; END $$ LANGUAGE plpgsql");
    const std::string notifying =
        "SELECT COUNT(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE "
        "n.nspname = current_schema() AND p.proname IN ('kdxfcountchange', 'kdxfcountdata') "
        "AND p.prosrc LIKE '%pg_notify(%'";
    ASSERT_EQ(Raw(notifying), "0");
    Seen();
    EXPECT_EQ(Raw(notifying), "2");
    ASSERT_TRUE(Listening());
    const std::string before = Seen();
    Raw("UPDATE KDXTMessages SET Subject='v'");
    const std::string after = Truth();
    ASSERT_NE(after, before);
    EXPECT_EQ(SeenOnceTold(after), after);
}

}  // namespace
