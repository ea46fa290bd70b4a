// Handlers that change stored data read their fields from the posted form only: the same
// fields in an address (a link someone made the member follow) change nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/forum.h"
#include "support/forumdb.h"

namespace kdx::test {
namespace {

struct Case {
    const char* what;
    const char* query;   // the fields as a link carries them
    const char* check;   // a value that must stay as it was
};

TEST(ForgedLinks, FieldsInTheAddressChangeNothing) {
    ForumDb db;
    const Case cases[] = {
        {"folder update", "Action=2600&fid=1&FolderID=1&FolderName=Renamed&iAction=2506",
         "SELECT Title FROM KDXTFolders WHERE ID=1"},
        {"user update", "Action=4050&uid=Admin&UserFirstName=Forged&iAction=4000",
         "SELECT FirstName FROM KDXTUsers WHERE LoginName='Admin'"},
        {"group creation", "Action=3520&GroupName=Forged&iAction=3500",
         "SELECT COUNT(*) FROM KDXTGroups"},
        {"forbidden word", "Action=6020&Word=forged&ReplaceWith=x&iAction=6000",
         "SELECT COUNT(*) FROM KDXTFilters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = QueryValue(db.ConnectionString(), c.check).AsString("");
        PageRequest r;
        r.page = "/forum/kdxadmin.asp";
        r.query = c.query;
        r.loginAs = "Admin";
        r.adminWindowOpen = true;
        RunPage(db.ConnectionString(), r);
        EXPECT_EQ(QueryValue(db.ConnectionString(), c.check).AsString(""), before);
    }
}

}  // namespace
}  // namespace kdx::test
