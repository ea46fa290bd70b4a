// Folder access rows and the folder rights pages.
#include <gtest/gtest.h>

#include "frame/AppError.h"
#include "members/cSecurityBL.h"
#include "members/cSecurityUI.h"
#include "members/members_fixture.h"

namespace kdx::test {
namespace {

using keldrix::cSecurityBL;

// Tests folder access rows at two levels: by cSecurityBL calls on the test's own connection, and
// by posted requests whose effect is read back from KDXTFolderAccess. Grant plants rows in plain
// SQL, past the check of the acting user's rights, and Rows counts them by folder, group and code.
// The page tests that look for exact output first replace the layout or template, so the expected
// text stays short and fixed. Tests use different folder numbers, and those that work on a folder
// with rows of its own clear it or count by group.
class FolderRights : public MembersDb {
  protected:
    // Rows planted here are always external with source 'ds'; the list page test expects exactly
    // these as True and ds.
    void Grant(int32_t folder, const std::string& group, int32_t code) {
        Exec(
            "INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, "
            "Permission) VALUES (" +
            std::to_string(folder) + ", " + Q(group) + ", 1, 'ds', " + std::to_string(code) + ")");
    }
    // The external flag and the source are left out of the match, so two grants that differ only
    // there count as two.
    int32_t Rows(int32_t folder, const std::string& group, int32_t code) {
        return Count(
            "SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(folder) +
            " AND GroupName=" + Q(group) + " AND Permission=" + std::to_string(code));
    }
};

TEST_F(FolderRights, NewFolderGetsACopyOfItsParentsRowsOnce) {
    Grant(7, "KELDRIX Users", 2048);
    Grant(7, "Helpers", 128);
    Grant(7, "Helpers", 128);
    // "anyone" is a login this test never creates; the copy is expected to work for it all the
    // same.
    cSecurityBL::CopyFolderAccess(connection_, "anyone", 7, 9);
    EXPECT_EQ(Rows(9, "KELDRIX Users", 2048), 1);
    // Duplicates are copied one for one: two Helpers rows in folder 7 give two in folder 9.
    EXPECT_EQ(Rows(9, "Helpers", 128), 2);
    EXPECT_EQ(Value("SELECT SourceDS FROM KDXTFolderAccess WHERE FolderID=9 AND Permission=2048")
                  .AsString(),
              "ds");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=9 AND IsExternalGroup=1"),
              3);
    // The copy is made once and is no link to the parent: this later row stays in folder 7, and
    // folder 9 keeps its 1 + 2 = 3 rows.
    Grant(7, "Late", 1024);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=9"), 3);
}

TEST_F(FolderRights, GrantTwiceGivesTwoRowsAndRevokeRemovesBoth) {
    // The apostrophes make the name break any SQL that does not quote it.
    const std::string group = "O'Neil's team";
    cSecurityBL::AddFolderAccess(admin_, connection_, 5, group, true, std::string(300, 's'), 128);
    cSecurityBL::AddFolderAccess(admin_, connection_, 5, group, false, "", 128);
    // The second grant differs in flag and source but has the same folder, group and code, and it
    // is added as a further row.
    EXPECT_EQ(Rows(5, group, 128), 2);
    // The 300 characters of the first grant are kept as 255. The second grant's source is empty,
    // so MAX picks the first.
    EXPECT_EQ(Value("SELECT MAX(LENGTH(SourceDS)) FROM KDXTFolderAccess WHERE FolderID=5").AsLong(),
              255);
    // One revoke takes both rows, because it goes by folder, group and code and ignores the flag
    // and the source.
    cSecurityBL::DeleteFolderAccess(admin_, connection_, 5, group, 128);
    EXPECT_EQ(Rows(5, group, 128), 0);
    cSecurityBL::DeleteFolderAccess(admin_, connection_, 5, group, 128);  // none left: no error
}

TEST_F(FolderRights, GroupNamesAreStoredAsGivenAndRevokedByTheSameName) {
    // Granted and revoked through the pages: the name is never cut, so the revoke by the
    // posted name finds the row; a name the server's column cannot hold is refused whole.
    const bool server = db_.engine() == Engine::PostgreSQL;
    struct Case {
        std::string name;
        bool stored;
    } cases[] = {{std::string(200, 'g'), true},
                 {std::string(255, 'h'), true},
                 {std::string(300, 'i'), !server}};
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.name.size()) + " characters";
        PageResult grant = AsAdmin("Action=5020&fid=5&iAction=5000",
                                   {{"GroupsList", c.name}, {"AccessPermissionsList", "64"}});
        EXPECT_EQ(Rows(5, c.name, 64), c.stored ? 1 : 0) << label;
        // Counts every row of the folder, whatever its name: a shortened name would escape the
        // exact match above but show up here.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=5"), c.stored ? 1 : 0)
            << label << ": nothing cut is stored";
        if (!c.stored) {
            EXPECT_NE(grant.body.find("-2147216504 - "), std::string::npos) << label;
        }
        // A selection value is the group name and the code, each followed by the marker @KDXIS@.
        // Where the grant was refused there is nothing to revoke, and the count below is 0 either
        // way; it also leaves the folder empty for the next case.
        AsAdmin("Action=5030&fid=5&iAction=5000", {{"r1", c.name + "@KDXIS@64@KDXIS@"}});
        EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=5"), 0) << label;
    }
}

TEST_F(FolderRights, NonAdministratorsCannotGrantOrRevoke) {
    // Without a row to remove, a revoke that got through would go unnoticed.
    Grant(5, "KELDRIX Users", 2048);
    for (auto op : {std::function<void()>([&] {
                        cSecurityBL::AddFolderAccess(anonymous_, connection_, 5, "KELDRIX Users",
                                                     false, "", 128);
                    }),
                    std::function<void()>([&] {
                        cSecurityBL::DeleteFolderAccess(anonymous_, connection_, 5, "KELDRIX Users",
                                                        2048);
                    })}) {
        EXPECT_EQ(keldrix::ErrorTextOf(op), kRefusedText);
    }
    // A grant that got through would give 2 rows and a revoke 0, so 1 shows that neither did.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=5"), 1);
}

TEST_F(FolderRights, ListIsSortedOnlyByAColumnOfTheTable) {
    // Stored as 64, 4096, 1. Sorting by code downwards and by group name upwards both give 4096,
    // 64, 1, so neither result can be mistaken for the stored order.
    Grant(5, "B", 64);
    Grant(5, "A", 4096);
    Grant(5, "C", 1);
    auto codes = [&](const char* sortBy, bool descending) {
        auto list = cSecurityBL::GetFolderAccessList(admin_, connection_, 5, sortBy, descending);
        return Column(list.get(), "Permission");
    };
    EXPECT_EQ(codes("Permission", true), (std::vector<std::string>{"4096", "64", "1"}));
    // The column is recognised in any letter case.
    EXPECT_EQ(codes("groupname", false), (std::vector<std::string>{"4096", "64", "1"}));
    // SQL promises no order without a sort, so the order found here is taken as the yardstick and
    // not written out.
    const std::vector<std::string> databaseOrder = codes("", false);
    EXPECT_EQ(databaseOrder.size(), 3u);
    // Only a whole column name counts: text that merely starts with one is ignored, and the list
    // comes back unsorted.
    EXPECT_EQ(codes("Permission; DROP TABLE KDXTUsers", true), databaseOrder);
    // Password is a column of the user table and not of this one, so it is ignored as well.
    EXPECT_EQ(codes("Password", true), databaseOrder);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers"), 2);
}

TEST_F(FolderRights, PermissionNamesOfStoredCodes) {
    // Only a single known code has a name. 3 is 1 + 2, two known codes together; 65536 + 2048
    // would turn into the known 2048 if it were cut to 16 bits; -1 has every bit set.
    struct Case {
        int32_t code;
        const char* name;
    } cases[] = {
        {512, "Request an Email Notification"},
        {8192, "Access Protected Via Login Screen"},
        {4, "Add Folders One Level- Moderated"},
        {3, ""},
        {65536 + 2048, ""},
        {-1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cSecurityBL::GetPermissionName(c.code), c.name) << c.code;
}

TEST_F(FolderRights, PermissionsComboBoxIsExact) {
    // Compared as one string, so the order, the preselected first entry and the missing line break
    // after the last one all count. Code 512 is not offered here, although GetPermissionName has a
    // name for it.
    EXPECT_EQ(keldrix::cSecurityUI::GetAccessPermissionsComboBox(),
              "<SELECT Name=\"AccessPermissionsList\">"
              "<OPTION VALUE=\"4096\" SELECTED>Access Protected Via Cookies</OPTION>\r\n"
              "<OPTION VALUE=\"8192\">Access Protected Via Login Screen</OPTION>\r\n"
              "<OPTION VALUE=\"2048\">Access Unprotected</OPTION>\r\n"
              "<OPTION VALUE=\"1\">Add Folders - Moderated</OPTION>\r\n"
              "<OPTION VALUE=\"2\">Add Folders - Unmoderated</OPTION>\r\n"
              "<OPTION VALUE=\"4\">Add Folders One Level- Moderated</OPTION>\r\n"
              "<OPTION VALUE=\"8\">Add Folders One Level- Unmoderated</OPTION>\r\n"
              "<OPTION VALUE=\"16\">Add Messages - Moderated</OPTION>\r\n"
              "<OPTION VALUE=\"32\">Add Messages - Unmoderated</OPTION>\r\n"
              "<OPTION VALUE=\"64\">Attach File</OPTION>\r\n"
              "<OPTION VALUE=\"128\">Moderate</OPTION>\r\n"
              "<OPTION VALUE=\"1024\">Reply</OPTION>\r\n"
              "<OPTION VALUE=\"256\">Allow Email Subscription</OPTION></SELECT>");
}

TEST_F(FolderRights, GrantFormPostsWhatTheHandlerStores) {
    // After the grant the request goes on to the list of iAction 5000, and the row with ParentID
    // -5000 holds that list's layout.
    SetLayout(-5000, "[foldername]:",
              "<[field_selection] [securitygroupname] [securitypermission] "
              "[securitypermissionstring] [securityisexternalgroup] [securitysourceds]>",
              ".", 10);
    // The two refused cases fail on different fields: "abc" is no number, and "on" is no Boolean
    // even though its code 128 is good.
    struct Case {
        std::vector<std::pair<std::string, std::string>> form;
        bool stored;
    } cases[] = {
        {{{"GroupsList", "KELDRIX Users"},
          {"IsExternalGroup", "true"},
          {"SourceDS", "x"},
          {"AccessPermissionsList", "127.5"}},
         true},  // 127.5 rounds to the even 128
        {{{"GroupsList", "KELDRIX Users"}, {"AccessPermissionsList", "abc"}}, false},
        {{{"GroupsList", "KELDRIX Users"},
          {"IsExternalGroup", "on"},
          {"AccessPermissionsList", "128"}},
         false},
    };
    for (const auto& c : cases) {
        // Clears the row of the case before, which would otherwise be counted for a refused one.
        Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=30");
        PageResult page = AsAdmin("Action=5020&fid=30&iAction=5000", c.form);
        EXPECT_EQ(Rows(30, "KELDRIX Users", 128), c.stored ? 1 : 0);
        if (c.stored) {
            // The text sought starts after the selection field, so what that field writes does not
            // matter here.
            EXPECT_NE(page.body.find("KELDRIX Users 128 Moderate True x>"), std::string::npos)
                << page.body;
        } else {
            EXPECT_NE(page.body.find("13 - Type mismatch"), std::string::npos) << page.body;
        }
    }
}

TEST_F(FolderRights, RevokeTakesSelectionPairsAndGoesOnAfterABadValue) {
    Grant(1, "Helpers", 128);
    Grant(1, "Helpers", 64);
    PageResult page =
        AsAdmin("Action=5030&fid=1&iAction=5000", {{"r1", "Helpers@KDXIS@128@KDXIS@"},
                                                   {"r2", "no marker"},
                                                   {"r3", "Helpers@KDXIS@64@KDXIS@"}});
    EXPECT_EQ(Rows(1, "Helpers", 128), 0);
    // r3 comes after the value without a marker, so its missing row proves that the loop went on
    // past the error.
    EXPECT_EQ(Rows(1, "Helpers", 64), 0);
    EXPECT_NE(page.body.find("13 - Type mismatch"), std::string::npos) << page.body;
}

TEST_F(FolderRights, ListPageShowsTheFoldersRowsWithItsTokens) {
    SetLayout(-5000, "Rights on [foldername] ([folderid]):",
              "<[field_selection]|[securityfolderid]|[securitygroupname]|[securitypermission]|"
              "[securitypermissionstring]|[securityisexternalgroup]|[securitysourceds]>",
              ".", 0);
    // The page is compared as a whole run of rows, so rows already in the folder have to go.
    Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=1");
    // Two equal rows make the requested sort harmless to the expected text; only the leading
    // selection number, 1 or 2, tells them apart.
    Grant(1, "<i>", 512);
    Grant(1, "<i>", 512);
    PageResult page = AsAdmin("Action=5000&fid=1&sb=Permission&so=1");
    std::string title = Value("SELECT Title FROM KDXTFolders WHERE ID=1").AsString();
    // The run reaches from the heading to the footer's full stop, so an extra or missing row
    // breaks the match. The group name <i> has to come out encoded.
    EXPECT_NE(page.body.find("Rights on " + title +
                             " (1):<1|1|&lt;i&gt;|512|Request an Email Notification|True|ds>"
                             "<2|1|&lt;i&gt;|512|Request an Email Notification|True|ds>."),
              std::string::npos)
        << page.body;
}

TEST_F(FolderRights, GrantFormFillsItsTokensAndComboBoxes) {
    AddTemplate("[page_addaccesspermission]",
                "[securityfolderid]/[foldername]/[html_comboboxgroups]/"
                "[html_comboboxaccesspermissions]");
    // With the other groups gone, the combo box holds exactly one option.
    Exec("DELETE FROM KDXTGroups");
    // The group is named like a page token. Its brackets must be written as character references,
    // or the name could be replaced by the sign-in template.
    Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('[page_login]', '', 0)");
    PageResult page = AsAdmin("Action=5010&fid=1");
    std::string title = Value("SELECT Title FROM KDXTFolders WHERE ID=1").AsString();
    EXPECT_NE(page.body.find("1/" + title +
                             "/<SELECT Name=\"GroupsList\"><OPTION SELECTED>&#91;page_login&#93;"
                             "</OPTION></SELECT>/<SELECT Name=\"AccessPermissionsList\">"),
              std::string::npos)
        << page.body;

    // A template may leave out the combo box tokens; the folder number is filled in from fid
    // alone.
    AddTemplate("[page_addaccesspermission]", "[securityfolderid] only");
    EXPECT_NE(AsAdmin("Action=5010&fid=42").body.find("42 only"), std::string::npos);
}

TEST_F(FolderRights, OtherActionsOfTheRangeWriteNothing) {
    PageResult page = AsAdmin("Action=5040&fid=1");
    // rfind from position 0 can match only at the very start, so the body has to begin with this
    // text.
    EXPECT_EQ(page.body.rfind("<!-- Generated by", 0), 0u) << page.body;
}

}  // namespace
}  // namespace kdx::test
