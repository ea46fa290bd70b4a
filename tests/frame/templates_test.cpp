// The template cache, the context tokens and the paging bar, on the seed database.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "frame/cConfig.h"
#include "frame/cContext.h"
#include "frame_fixture.h"

namespace keldrix {
namespace {

using kdx::test::FrameDb;

class Templates : public FrameDb {
  protected:
    // Loads a cache holding exactly the given cached rows.
    void Load(std::initializer_list<std::pair<std::string, std::string>> rows) {
        Exec("DELETE FROM KDXTConfigs WHERE System=0");
        for (const auto& [name, body] : rows) AddTemplate(name, body);
        config_.LoadTemplates(connection_);
    }
    std::string Fill(std::string text) {
        config_.FillTemplates(text);
        return text;
    }
    cConfig config_;
};

TEST_F(Templates, FillReplacesCachedTokensRecursively) {
    Load({{"[a]", "X"},
          {"[b]", "Y"},
          {"[long]", "XXXXXXXXXXXX"},
          {"[outer]", "<[b]>"},
          {"[empty]", ""},
          {"[Upper]", "U[B]"}});
    struct Case {
        std::string in, expected;
    } cases[] = {
        {"[a][b]", "XY"},       {"[long][b]", "XXXXXXXXXXXXY"},
        {"[outer]", "<Y>"},     {"[none]", "[none]"},
        {"a]b[b]", "a]bY"},     {"[a[b]", "[a[b]"},
        {"[empty]", "[empty]"}, {"[upper]", "UY"},  // names and bodies were lower-cased when loaded
        {"[A]", "X"},                               // lookups ignore case
        {"[a", "[a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Fill(c.in), c.expected) << c.in;
}

TEST_F(Templates, SelfReferenceStopsAtTheDepthBound) {
    Load({{"[self]", "s[self]"}, {"[ping]", "p[pong]"}, {"[pong]", "q[ping]"}});
    std::string self = Fill("[self]!");
    EXPECT_EQ(self, std::string(cConfig::kMaxFillDepth, 's') + "[self]!");
    std::string loop = Fill("[ping]");
    EXPECT_EQ(loop.size(), static_cast<size_t>(cConfig::kMaxFillDepth) + 6);
    EXPECT_NE(loop.find("[p"), std::string::npos);
}

TEST_F(Templates, DoublingTemplateStopsAtTheSizeBound) {
    Load({{"[a]", "xxxxxxxxxxxxxxxx[a][a]"}});
    std::string page = Fill("[a]");
    EXPECT_LT(page.size(), 2 * cConfig::kMaxFilledSize);
    EXPECT_NE(page.find("[a]"), std::string::npos);
}

TEST_F(Templates, WholePagesAreNotCachedAndReloadChangesNothing) {
    Exec("DELETE FROM KDXTConfigs WHERE System=0");
    AddTemplate("[kept]", "K");
    AddTemplate("[whole]", "page", 1);
    config_.LoadTemplates(connection_);
    EXPECT_EQ(config_.GetTemplate("[whole]"), "");
    size_t count = config_.Count();
    AddTemplate("[later]", "L");
    config_.LoadTemplates(connection_);
    EXPECT_EQ(config_.Count(), count);
    EXPECT_EQ(config_.GetTemplate("[later]"), "");
}

TEST_F(Templates, MissingTableLeavesTheCacheEmpty) {
    Exec("DROP TABLE KDXTConfigs");
    config_.LoadTemplates(connection_);
    EXPECT_EQ(config_.Count(), 0u);
    EXPECT_EQ(Fill("[a]"), "[a]");
}

// Each request takes the copy kept for its database while the change counter stands; any
// write to a cached row or a folder row moves it, so the next request reads afresh.
TEST_F(Templates, KeptCopyFollowsTheChangeCounter) {
    auto request = [&](const std::string& name) {
        cConfig config;
        config.LoadTemplates(connection_);
        return config.GetTemplate(name);
    };
    auto header = [&](int32_t folder) {
        cConfig config;
        config.LoadTemplates(connection_);
        auto layout = config.GetLayout(connection_, folder);
        return layout ? layout->header : std::string("(none)");
    };
    AddTemplate("[t]", "one");
    EXPECT_EQ(request("[t]"), "one");

    // Written past the counter (its trigger dropped): the kept copy still serves.
    Exec(db_.engine() == kdx::test::Engine::PostgreSQL
             ? "DROP TRIGGER KDXTConfigsUpdated ON KDXTConfigs"
             : "DROP TRIGGER KDXTConfigsUpdated");
    Exec("UPDATE KDXTConfigs SET Body='two' WHERE Name='[t]'");
    EXPECT_EQ(request("[t]"), "one");
    // The counter moves: the next request reads the change.
    Exec("UPDATE KDXTConfigs SET Body='1000' WHERE Name='[changecounter]'");
    EXPECT_EQ(request("[t]"), "two");

    // Through the triggers that stand: an added row, a deleted one, a layout row.
    AddTemplate("[u]", "new");
    EXPECT_EQ(request("[u]"), "new");
    Exec("DELETE FROM KDXTConfigs WHERE Name='[u]'");
    EXPECT_EQ(request("[u]"), "");
    EXPECT_EQ(header(999), "(none)");
    Exec("UPDATE KDXTFolders SET Header='H1' WHERE ID=1");
    EXPECT_EQ(header(1), "H1");
    Exec("UPDATE KDXTFolders SET Header='H2' WHERE ID=1");
    EXPECT_EQ(header(1), "H2");

    // A database without the counter row is read afresh on every request.
    Exec("DELETE FROM KDXTConfigs WHERE Name='[changecounter]'");
    EXPECT_EQ(request("[t]"), "two");
    Exec("UPDATE KDXTConfigs SET Body='three' WHERE Name='[t]'");
    EXPECT_EQ(request("[t]"), "three");
}

// Whole-page rows are kept like the templates: the triggers move the counter when one is
// added, changed, renamed or removed, and only then; other System rows neither move it nor
// are kept.
TEST_F(Templates, WholePageRowsFollowTheChangeCounter) {
    auto page = [&](const std::string& name) {
        cConfig config;
        config.LoadTemplates(connection_);
        return config.GetPage(connection_, name);
    };
    auto counter = [&] {
        return Value("SELECT Body FROM KDXTConfigs WHERE Name='[changecounter]'").AsString();
    };
    AddTemplate("[page_t]", "<P>[FolderID]</P>", 1);
    AddTemplate("[other_t]", "x", 1);
    EXPECT_EQ(page("[page_t]"), "<P>[folderid]</P>");
    EXPECT_EQ(page("[PAGE_T]"), "<P>[folderid]</P>");
    EXPECT_EQ(page("[page_none]"), "");

    struct Case {
        const char* sql;
        bool moves;
        const char* after;  // what "[page_t]" reads next
    } cases[] = {
        {"UPDATE KDXTConfigs SET Body='two' WHERE Name='[page_t]'", true, "two"},
        {"UPDATE KDXTConfigs SET Body='y' WHERE Name='[other_t]'", false, "two"},
        {"UPDATE KDXTConfigs SET Body='7' WHERE Name='[idlastmessageadded]'", false, "two"},
        {"INSERT INTO KDXTConfigs (Name, Body, System) VALUES ('[PAGE_NEW]', 'n', 1)", true, "two"},
        {"UPDATE KDXTConfigs SET Name='[moved]' WHERE Name='[page_t]'", true, ""},
        {"UPDATE KDXTConfigs SET Name='[page_t]' WHERE Name='[moved]'", true, "two"},
        {"DELETE FROM KDXTConfigs WHERE Name='[page_t]'", true, ""},
        {"INSERT INTO KDXTConfigs (Name, Body, System) VALUES ('[page_t]', 'three', 1)", true,
         "three"},
    };
    for (const Case& c : cases) {
        const std::string before = counter();
        Exec(c.sql);
        EXPECT_EQ(counter() != before, c.moves) << c.sql;
        EXPECT_EQ(page("[page_t]"), c.after) << c.sql;
    }

    // Written past the counter: the kept copy still serves a whole page, while any other
    // name is read afresh.
    Exec(db_.engine() == kdx::test::Engine::PostgreSQL
             ? "DROP TRIGGER KDXTConfigsUpdated ON KDXTConfigs"
             : "DROP TRIGGER KDXTConfigsUpdated");
    Exec("UPDATE KDXTConfigs SET Body='four' WHERE Name='[page_t]'");
    Exec("UPDATE KDXTConfigs SET Body='z' WHERE Name='[other_t]'");
    EXPECT_EQ(page("[page_t]"), "three");
    EXPECT_EQ(page("[other_t]"), "z");
}

// A context initialised from a request on the seed database.
class ContextTokens : public FrameDb {
  protected:
    cContext& Start(const std::string& query, const std::string& page = "/forum/keldrix.asp") {
        sc_.SetPage(page);
        if (!query.empty()) sc_.SetQuery(query);
        context_.SetScriptingContext(&sc_);
        context_.SetConnectionString(cs_);
        EXPECT_TRUE(context_.Initialize());
        return context_;
    }
    // A context of its own, for a test that starts one per case.
    struct Fresh {
        kdx::asp::MemoryContext sc;
        cContext c;
    };
    std::unique_ptr<Fresh> StartFresh(const std::string& query) {
        auto f = std::make_unique<Fresh>();
        f->sc.SetPage("/forum/keldrix.asp").SetQuery(query);
        f->c.SetScriptingContext(&f->sc);
        f->c.SetConnectionString(cs_);
        EXPECT_TRUE(f->c.Initialize());
        return f;
    }
    kdx::asp::MemoryContext sc_;
    cContext context_;
};

TEST_F(ContextTokens, ReplacedInOrderAndRequestTextEncoded) {
    cContext& c = Start(
        "Action=2505&iAction=20&ForumView=3&st=<t>&sb=\"x\"&fte=1@KDXIS@&mte=&lst=a%26b&"
        "ValueToSearch=it's<b>[folderid]");
    std::string page =
        "[serverpath]|[userconnectedloginname]|[fviewtype]|[forumview]|[targetsearch]|"
        "[targetmessage]|[actionid]|[initialaction]|[valuetosearch]|[sorttable]|[sortby]|"
        "[sortorder]|[not_sortorder]|[foldertoexpand]|[messagetoexpand]|[recordtostartwith]|"
        "[listitems]";
    c.ReplaceContextTokens(page);
    EXPECT_EQ(page, "/forum/keldrix.asp|Anonymous|" + std::to_string(c.User().FolderViewType()) +
                        "|3|kdxtopright|kdxbottomright|2505|20|it&#39;s&lt;b&gt;&#91;folderid&#93;|"
                        "&lt;t&gt;|&quot;x&quot;|"
                        "0|-1|1@KDXIS@||1|a&amp;b");
}

// Tokens that stand inside addresses carry URL-encoded values: the search text as typed (its
// quotes no longer doubled), and the keys of what the page is about, from the query string only.
TEST_F(ContextTokens, AddressTokensAreUrlEncoded) {
    struct Case {
        const char* query;
        const char* search;
        const char* keys;
    } cases[] = {
        {"ValueToSearch=x%26y", "x%26y", ""},
        {"ValueToSearch=C%2B%2B&fid=7", "C%2B%2B", "&fid=7"},
        {"ValueToSearch=%231&fid=2&gid=A%26B&uid=o%27neil", "%231", "&fid=2"},
        {"ValueToSearch=it%27s&fid=&mid=3&tid=%5Bpage_login%5D&ftid=bad+word", "it%27s",
         "&mid=3&ftid=bad+word&tid=%5Bpage%5Flogin%5D"},
    };
    for (const auto& k : cases) {
        auto f = StartFresh(k.query);
        std::string text = "[valuetosearchurl]|[pagekeys]";
        f->c.ReplaceContextTokens(text);
        EXPECT_EQ(text, std::string(k.search) + "|" + k.keys) << k.query;
    }
}

// The targets, and the keys that keep a framed view on the next page (in a link of its own
// and with the page keys of the outline and paging links); outside the frames no key at all.
TEST_F(ContextTokens, TargetsFollowTheForumView) {
    struct Case {
        const char* view;
        const char* search;
        const char* message;
        const char* keys;
    } cases[] = {{"0", "_self", "_self", ""},
                 {"1", "_self", "_self", ""},
                 {"2", "kdxtopright", "_self", "&ForumView=2"},
                 {"3", "kdxtopright", "kdxbottomright", "&ForumView=3"},
                 {"9", "_self", "_self", ""}};
    for (const auto& k : cases) {
        auto f = StartFresh(std::string("fid=4&ForumView=") + k.view);
        std::string text = "[targetsearch] [targetmessage]|[forumviewkeys]|[pagekeys]";
        f->c.ReplaceContextTokens(text);
        EXPECT_EQ(text, std::string(k.search) + " " + k.message + "|" + k.keys + "|&fid=4" + k.keys)
            << k.view;
    }
}

// The paging bar with plain fragments that show which row each link carries.
class Paging : public ContextTokens {
  protected:
    void SetUp() override {
        ContextTokens::SetUp();
        AddTemplate("[do_filterrange]",
                    "{[do_filterrangeprevious]|[recordtostartwith]|[do_filterrangenext]}");
        AddTemplate("[do_filterrangeprevious]", "prev=[recordtostartwith]");
        AddTemplate("[do_filterrangenext]", "next=[recordtostartwith]");
    }
};

TEST_F(Paging, BarCarriesThePreviousAndNextRows) {
    cContext& c = Start("Action=4000&frm=11");
    struct Case {
        int32_t perPage, total, first;
        std::string expected;
    } cases[] = {
        {10, 25, 1, "{|11|next=11}"},  {10, 25, 11, "{prev=1|1|next=21}"},
        {10, 25, 21, "{prev=11|11|}"}, {10, 30, 5, "{prev=-5|-5|next=15}"},
        {10, 10, 1, "{|11|}"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.BuildFilterRange(k.perPage, k.total, k.first), k.expected)
            << k.total << "/" << k.perPage << " from " << k.first;
}

TEST_F(Paging, FillPagePlacesOrRemovesTheBar) {
    cContext& c = Start("Action=4000&frm=11");
    struct Case {
        int32_t records, messages, perPage;
        std::string expected;
    } cases[] = {
        {25, 0, 10, "<{prev=1|1|next=21}>"},
        {5, 20, 10, "<{prev=1|1|next=21}>"},  // messages count with the folders
        {10, 0, 10, "<>"},
        {25, 0, 0, "<>"},
    };
    for (const auto& k : cases) {
        c.SetRecordCount(k.records);
        c.SetMessageCount(k.messages);
        c.SetRecordsPerPage(k.perPage);
        std::string page = "<[do_filterrange]>";
        c.FillPage(page);
        EXPECT_EQ(page, k.expected) << k.records << "+" << k.messages << "/" << k.perPage;
    }
    c.SetRecordsPerPage(10);
    EXPECT_EQ(c.LastRecord(), 20);
}

TEST_F(Paging, HugeFirstRowKeepsTheLastRowInRange) {
    cContext& c = Start("Action=4000&frm=2147483647");
    c.SetRecordsPerPage(10);
    EXPECT_EQ(c.LastRecord(), INT32_MAX);
}

}  // namespace
}  // namespace keldrix

// Every row written to any table of the forum, by any writer, moves the data counter to a
// value it never held before; writing the counter's own row moves nothing more.
TEST(DataCounter, EveryTableMovesIt) {
    kdx::test::ForumDb db;
    auto counter = [&] {
        return db.Value("SELECT Body FROM KDXTConfigs WHERE Name='[datacounter]'").AsString();
    };
    struct Case {
        const char* table;
        const char* insert;
        const char* update;
        const char* remove;
    } cases[] = {
        {"KDXTConfigs", "INSERT INTO KDXTConfigs (Name, Body, System) VALUES ('[k]', 'x', 1)",
         "UPDATE KDXTConfigs SET Body='y' WHERE Name='[k]'",
         "DELETE FROM KDXTConfigs WHERE Name='[k]'"},
        {"KDXTFolders", "INSERT INTO KDXTFolders (ID, ParentID, Title) VALUES (900, 1, 'k')",
         "UPDATE KDXTFolders SET Title='y' WHERE ID=900", "DELETE FROM KDXTFolders WHERE ID=900"},
        {"KDXTMessages", "INSERT INTO KDXTMessages (ID, FolderID, Subject) VALUES (900, 1, 'k')",
         "UPDATE KDXTMessages SET Subject='y' WHERE ID=900",
         "DELETE FROM KDXTMessages WHERE ID=900"},
        {"KDXTArchiveMessages",
         "INSERT INTO KDXTArchiveMessages (ID, FolderID, Subject) VALUES (900, 1, 'k')",
         "UPDATE KDXTArchiveMessages SET Subject='y' WHERE ID=900",
         "DELETE FROM KDXTArchiveMessages WHERE ID=900"},
        {"KDXTUsers", "INSERT INTO KDXTUsers (LoginName) VALUES ('k')",
         "UPDATE KDXTUsers SET FirstName='y' WHERE LoginName='k'",
         "DELETE FROM KDXTUsers WHERE LoginName='k'"},
        {"KDXTGroups", "INSERT INTO KDXTGroups (ID) VALUES ('k')",
         "UPDATE KDXTGroups SET Description='y' WHERE ID='k'",
         "DELETE FROM KDXTGroups WHERE ID='k'"},
        {"KDXTGroupMembers", "INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('k', 'k')",
         "UPDATE KDXTGroupMembers SET UserID='y' WHERE GroupID='k'",
         "DELETE FROM KDXTGroupMembers WHERE GroupID='k'"},
        {"KDXTFolderAccess",
         "INSERT INTO KDXTFolderAccess (FolderID, GroupName, Permission) VALUES (900, 'k', 1)",
         "UPDATE KDXTFolderAccess SET Permission=2 WHERE FolderID=900",
         "DELETE FROM KDXTFolderAccess WHERE FolderID=900"},
        {"KDXTFilters", "INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('k', 'x')",
         "UPDATE KDXTFilters SET ReplaceWith='y' WHERE Word='k'",
         "DELETE FROM KDXTFilters WHERE Word='k'"},
        {"KDXTTokenRules", "INSERT INTO KDXTTokenRules (Parent, Child) VALUES ('[k]', '[x]')",
         "UPDATE KDXTTokenRules SET Context=2 WHERE Parent='[k]'",
         "DELETE FROM KDXTTokenRules WHERE Parent='[k]'"},
        {"KDXTFilesAttachment",
         "INSERT INTO KDXTFilesAttachment (MessageID, PathToFile) VALUES (900, 'k')",
         "UPDATE KDXTFilesAttachment SET PathToFile='y' WHERE MessageID=900",
         "DELETE FROM KDXTFilesAttachment WHERE MessageID=900"},
        {"KDXTEmailNotifications",
         "INSERT INTO KDXTEmailNotifications (UserID, MessageID) VALUES ('k', 900)",
         "UPDATE KDXTEmailNotifications SET UserEmail='y' WHERE MessageID=900",
         "DELETE FROM KDXTEmailNotifications WHERE MessageID=900"},
    };
    std::set<std::string> seen{counter()};
    for (const Case& c : cases) {
        for (const char* sql : {c.insert, c.update, c.remove}) {
            SCOPED_TRACE(sql);
            db.Exec(sql);
            const std::string now = counter();
            EXPECT_FALSE(now.empty());
            EXPECT_TRUE(seen.insert(now).second) << c.table << " left the counter at " << now;
        }
    }
    // The counter's own row: set by hand, it stays as set.
    db.Exec("UPDATE KDXTConfigs SET Body='by hand' WHERE Name='[datacounter]'");
    EXPECT_EQ(counter(), "by hand");
}

// The change counter takes values that never come back either: a database restored or made
// again in the same place never lands on a value a host holds for another state.
TEST(ChangeCounter, TakesValuesThatNeverComeBack) {
    kdx::test::ForumDb db;
    auto counter = [&] {
        return db.Value("SELECT Body FROM KDXTConfigs WHERE Name='[changecounter]'").AsString();
    };
    const char* const changes[] = {
        "INSERT INTO KDXTConfigs (Name, Body, System) VALUES ('[k]', 'x', 0)",
        "UPDATE KDXTConfigs SET Body='y' WHERE Name='[k]'",
        "DELETE FROM KDXTConfigs WHERE Name='[k]'",
        "INSERT INTO KDXTFolders (ID, ParentID, Title) VALUES (900, 1, 'k')",
        "UPDATE KDXTFolders SET Title='y' WHERE ID=900",
        "DELETE FROM KDXTFolders WHERE ID=900",
    };
    std::set<std::string> seen{counter(), "0", "1", "2", "3", "4", "5", "6"};
    for (const char* sql : changes) {
        SCOPED_TRACE(sql);
        db.Exec(sql);
        EXPECT_TRUE(seen.insert(counter()).second) << "the counter stood at " << counter();
    }
}

// On the server, TRUNCATE of any forum table moves the counters, and so does any change made
// while triggers are off for replication (session_replication_role replica).
TEST(DataCounter, TruncateAndReplicationMoveTheCounters) {
    kdx::test::ForumDb db;
    if (db.engine() != kdx::test::Engine::PostgreSQL) GTEST_SKIP() << "a server's statements";
    auto value = [&](const char* name) {
        return db.Value(std::string("SELECT Body FROM KDXTConfigs WHERE Name='") + name + "'")
            .AsString();
    };
    struct Case {
        const char* sql;
        bool movesChange;  // the change counter moves as well
    } cases[] = {
        {"TRUNCATE KDXTMessages", false},
        {"TRUNCATE KDXTArchiveMessages", false},
        {"TRUNCATE KDXTUsers", false},
        {"TRUNCATE KDXTGroups", false},
        {"TRUNCATE KDXTGroupMembers", false},
        {"TRUNCATE KDXTFolderAccess", false},
        {"TRUNCATE KDXTFilters", false},
        {"TRUNCATE KDXTTokenRules", false},
        {"TRUNCATE KDXTFilesAttachment", false},
        {"TRUNCATE KDXTEmailNotifications", false},
        {"TRUNCATE KDXTFolders", true},
        {"DO $$ BEGIN SET LOCAL session_replication_role = replica; "
         "INSERT INTO KDXTMessages (ID, FolderID, Subject) VALUES (901, 1, 'k'); END $$",
         false},
        {"DO $$ BEGIN SET LOCAL session_replication_role = replica; "
         "INSERT INTO KDXTFolders (ID, ParentID, Title) VALUES (901, 1, 'k'); END $$",
         true},
        {"DO $$ BEGIN SET LOCAL session_replication_role = replica; "
         "UPDATE KDXTConfigs SET Body='z' WHERE Name='[page_forum]'; END $$",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string data = value("[datacounter]"), change = value("[changecounter]");
        db.Exec(c.sql);
        EXPECT_NE(value("[datacounter]"), data);
        if (c.movesChange) {
            EXPECT_NE(value("[changecounter]"), change);
        }
    }
}
