// The order of the lists a request leaves unsorted, and of the rows a sort leaves equal: the
// row's key comes last, so both engines show the same page, and an updated row keeps its place.
#include <gtest/gtest.h>

#include <regex>

#include "members/members_fixture.h"

namespace kdx::test {
namespace {

// Checks that each list page breaks ties by the row's key. SetUp stores rows that are equal in
// their sortable columns, in an order that differs from their keys, and rewrites one row in
// several tables. The single test then requests each list, and Rows cuts the entries out of the
// HTML for comparison. The <r> tags in the layouts and the pattern in Rows must stay in step, or
// nothing is found.
class ListOrders : public MembersDb {
  protected:
    void SetUp() override {
        // Has to come first, since the statements below need the database that the base class
        // prepares.
        MembersDb::SetUp();
        // Rows stored against their key order, then one of them updated: a server engine
        // moves an updated row to the end of its table.
        for (const char* login : {"zed", "kim", "amy"}) AddUserRow(login, "Same", "Same");
        // Writes the value the column already has, so the rows stay equal and only their physical
        // place may change.
        Exec("UPDATE KDXTUsers SET LastName='Same' WHERE LoginName='amy'");
        Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('Crew', 'Same', 0)");
        // A third order, different from both the users' insertion order and their key order, so
        // the members page cannot come out right by following either table.
        for (const char* login : {"zed", "amy", "kim"})
            Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('Crew', " + Q(login) +
                 ")");
        for (int id : {903, 901, 902}) {
            Exec(
                "INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, "
                "MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, "
                "System) VALUES (" +
                std::to_string(id) +
                ", 1, 'Same', '', '2026-05-01 10:00:00', 0, 10, '', '', '', '', 1, 0)");
        }
        Exec("UPDATE KDXTFolders SET Description='Same' WHERE ID=901");
        // Folder 1 is the parent of the three folders, and its page is reduced to one entry with
        // the ID for each child. A page size of 50 keeps them all on one page.
        Exec(
            "UPDATE KDXTFolders SET Header='', BodyFolder='<r>[folderid]</r>', BodyMessage='', "
            "Footer='', MsgPerPage=50 WHERE ID=1");
        // The codes are stored as 64, 2, 16 and must be listed as 2, 16, 64. Sorted as text they
        // would come out as 16, 2, 64, so the test also shows that they are compared as numbers.
        for (const char* group : {"Crew", "KELDRIX Users"})
            for (int code : {64, 2, 16})
                Exec(
                    "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, "
                    "SourceDS, Permission) VALUES (903, " +
                    Q(group) + ", 0, '', " + std::to_string(code) + ")");
        Exec("UPDATE KDXTFolderAccess SET SourceDS='' WHERE GroupName='Crew' AND Permission=2");
        for (int id : {2002, 2001}) {
            Exec(
                "INSERT INTO KDXTMessages (ID, FolderID, ReplyToID, Subject, Message, "
                "DateCreated, UserID, UserName, UserEmail, Approved, System) VALUES (" +
                std::to_string(id) +
                ", 903, 0, 'Same', 'b', '2026-05-01 10:00:00', 'Admin', 'A', 'a@example.org', "
                "1, 0)");
        }
        // Stored with the last login and the higher message first, the reverse of the expected
        // order in both parts of the key.
        for (const char* login : {"zed", "amy"})
            for (int id : {2002, 2001})
                Exec("INSERT INTO KDXTEmailNotifications (UserID, MessageID, UserEmail) VALUES (" +
                     Q(login) + ", " + std::to_string(id) + ", 'x@example.org')");
        Exec("UPDATE KDXTEmailNotifications SET UserEmail='y@example.org' WHERE UserID='amy'");
        const std::string row = "<r>[userloginname]</r>";
        for (int key : {-4000, -3600, -3700}) SetLayout(key, "", row, "", 50);
        SetLayout(-3500, "", "<r>[groupname]</r>", "", 50);
        SetLayout(-5000, "", "<r>[securitygroupname]:[securitypermission]</r>", "", 50);
        SetLayout(-6500, "", "<r>[userloginname]:[messageid]</r>", "", 50);
    }
    // The rows of the page, keeping only those the fixture made (the seed's own rows aside).
    std::vector<std::string> Rows(const std::string& body, const std::regex& mine) {
        std::vector<std::string> rows;
        // Matches entries that hold plain text only; one with a tag inside would be skipped. It is
        // static so that the pattern is compiled once.
        static const std::regex kRow("<r>([^<]*)</r>");
        for (std::sregex_iterator it(body.begin(), body.end(), kRow), end; it != end; ++it) {
            std::string row = (*it)[1].str();
            // regex_match must cover the whole entry, so "amy|kim|zed" drops the Admin row instead
            // of finding a name somewhere inside it.
            if (std::regex_match(row, mine)) rows.push_back(row);
        }
        return rows;
    }
};

TEST_F(ListOrders, EveryListEndsWithTheRowsKey) {
    using Lines = std::vector<std::string>;
    const Lines users = {"amy", "kim", "zed"};
    const Lines rights = {"Crew:2", "Crew:16", "Crew:64"};
    // The message comes before the login in this key, so both subscribers of 2001 precede those of
    // 2002.
    const Lines subscriptions = {"amy:2001", "zed:2001", "amy:2002", "zed:2002"};
    // The descending cases (so=1) expect the same order as the ascending ones: the direction
    // applies to the chosen column, while the key that settles ties keeps ascending. Sorting by
    // code picks out ":16" to show two groups with an equal code, ordered by name. The admin flag
    // is there because the folder page is checked for a visitor as well.
    struct Case {
        const char* name;
        std::string query;
        const char* mine;  // the rows of the fixture
        Lines expected;
        bool admin = true;
    } cases[] = {
        {"users unsorted", "Action=4000", "amy|kim|zed", users},
        {"users by an equal column", "Action=4000&sb=FirstName", "amy|kim|zed", users},
        {"users by an equal column, descending", "Action=4000&sb=LastName&so=1", "amy|kim|zed",
         users},
        {"users by an unknown column", "Action=4000&sb=Nothing", "amy|kim|zed", users},
        {"group members", "Action=3580&gid=Crew", "amy|kim|zed", users},
        {"group members by an equal column", "Action=3580&gid=Crew&sb=FirstName&so=1",
         "amy|kim|zed", users},
        {"group non-members", "Action=3590&gid=KELDRIX+Administrators", "amy|kim|zed", users},
        {"groups", "Action=3500", "Crew|KELDRIX Users", {"Crew", "KELDRIX Users"}},
        {"rights unsorted", "Action=5000&fid=903", "Crew:.*", rights},
        {"rights by group", "Action=5000&fid=903&sb=GroupName", "Crew:.*", rights},
        {"rights by an equal column", "Action=5000&fid=903&sb=SourceDS&so=1", "Crew:.*", rights},
        {"rights by code",
         "Action=5000&fid=903&sb=Permission&so=1",
         ".*:16",
         {"Crew:16", "KELDRIX Users:16"}},
        {"subscriptions unsorted", "Action=6500&fid=903", "(amy|zed):.*", subscriptions},
        {"subscriptions by an equal column", "Action=6500&fid=903&sb=Subject&so=1", "(amy|zed):.*",
         subscriptions},
        {"folders of equal title", "Action=2506&fid=1", "90[123]", {"901", "902", "903"}, false},
        {"folders of equal title, admin", "Action=2506&fid=1", "90[123]", {"901", "902", "903"}},
    };
    for (const Case& c : cases) {
        PageResult page = c.admin ? AsAdmin(c.query) : AsVisitor(c.query);
        // Compares the complete list, so a missing or repeated row fails as well as a wrong order.
        // The message names the engine, since the same case may fail on one of them alone.
        EXPECT_EQ(Rows(page.body, std::regex(c.mine)), c.expected)
            << c.name << " on " << EngineName(db_.engine()) << ": " << page.body.substr(0, 400);
    }
}

}  // namespace
}  // namespace kdx::test
