/*
 * Checks the life of a folder: adding it with settings and rights taken from its surroundings,
 * changing, approving, moving and deleting it, and listing it. Each test builds a small tree below
 * the seeded root with NewFolder, which adds as the administrator, and then acts through a
 * RequestFor for the member under test. Plain SQL sets up states that the operations themselves
 * would not produce, such as a broken id counter or a cycle of parents. Outcomes are mostly read
 * back from the tables, because several operations do nothing without throwing.
 */
#include "content/cFoldersBL.h"

#include <gtest/gtest.h>

#include "content/ContentForum.h"
#include "frame/mglobal.h"

namespace kdx::test {
namespace {

using keldrix::cFoldersBL;

class FoldersTest : public ContentTest {
  protected:
    // Writes the row directly and leaves its date alone, so changing a layout here does not make
    // the folder the newest sibling.
    void SetLayout(int32_t folder, const std::string& header, int32_t age, int32_t perPage) {
        db.Exec("UPDATE KDXTFolders SET Header='" + header + "', MaxMsgAge=" + std::to_string(age) +
                ", MsgPerPage=" + std::to_string(perPage) + " WHERE ID=" + std::to_string(folder));
    }
    std::string HeaderOf(int32_t folder) {
        return Text("SELECT Header FROM KDXTFolders WHERE ID=" + std::to_string(folder));
    }
    int64_t Exists(int32_t folder) {
        return Count("SELECT COUNT(*) FROM KDXTFolders WHERE ID=" + std::to_string(folder));
    }
    // Counts the rights stored for the folder itself. Additions copy rights, so this number shows
    // whether a copy was made, left out or made twice.
    int64_t AccessRows(int32_t folder) {
        return Count("SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=" +
                     std::to_string(folder));
    }
};

TEST_F(FoldersTest, NewFolderTakesItsSettingsFromTheNewestSiblingElseTheParent) {
    SetLayout(kRoot, "root header", 30, 15);
    // The root has no child yet, so the settings come from the root itself: its header, 30 and 15.
    const int32_t first = NewFolder(kRoot, "First");
    EXPECT_EQ(HeaderOf(first), "root header");
    EXPECT_EQ(Count("SELECT MaxMsgAge FROM KDXTFolders WHERE ID=" + std::to_string(first)), 30);
    EXPECT_EQ(Count("SELECT MsgPerPage FROM KDXTFolders WHERE ID=" + std::to_string(first)), 15);

    // The newest sibling, even unapproved, is the source of the next one.
    db.Exec(
        "UPDATE KDXTFolders SET Header='first header', Approved=0, "
        "DateCreated='2030-01-01 00:00:00' WHERE ID=" +
        std::to_string(first));
    // The date in 2030 makes the first folder the newest one. Its header is taken although the
    // folder is unapproved.
    const int32_t second = NewFolder(kRoot, "Second");
    EXPECT_EQ(HeaderOf(second), "first header");

    // Updating a folder makes it the newest.
    db.Exec("UPDATE KDXTFolders SET Header='second header' WHERE ID=" + std::to_string(second));
    {
        // The clock must pass the 2030 date of the first folder, or the update could not make the
        // second one the newest. The override is not tied to the request or the fixture, so it is
        // cleared right after the update; otherwise it would reach the code that follows.
        vb::SetNowOverride(DateTime{2031, 1, 1, 0, 0, 0});
        RequestFor admin(db, "Admin");
        cFoldersBL::UpdateFolder(admin.user(), admin.conn(), second, "Second", "", 1, 2, true);
        vb::SetNowOverride(std::nullopt);
    }
    // The third folder takes the second one's header only if the update renewed its date;
    // otherwise the first, dated 2030, would still win.
    EXPECT_EQ(HeaderOf(NewFolder(kRoot, "Third")), "second header");
}

// Rights are copied when a folder is added and are not looked up through the parent later. The
// parent's own copy is deleted first, so that exactly two known rows are there to be copied.
TEST_F(FoldersTest, NewFolderGetsACopyOfItsParentsRightsOnce) {
    const int32_t parent = NewFolder(kRoot, "Parent");
    EXPECT_EQ(AccessRows(parent), AccessRows(kRoot));
    db.Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(parent));
    Grant("KELDRIX Users", parent, 2048);
    Grant("Moderators", parent, 128);
    const int32_t child = NewFolder(parent, "Child");
    Grant("KELDRIX Users", parent, 32);  // later grants do not reach the child
    // The parent now has three rows and the child still has the two it was given.
    EXPECT_EQ(AccessRows(child), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolderAccess WHERE FolderID=" +
                    std::to_string(child) + " AND GroupName='Moderators' AND Permission=128"),
              1);
}

// A member whose group holds both 1 and 2 gets an unapproved folder, so 1 outweighs 2. With 4
// alone the folder is approved, as it is for an administrator without any such grant.
TEST_F(FoldersTest, ModeratedAdditionIsStoredUnapprovedEvenForAnAdministrator) {
    struct Case {
        const char* login;
        std::vector<int32_t> codes;
        int64_t approved;
    };
    AddMember("mia", {"Posters"});
    AddMember("ned", {"Posters2"});
    const Case cases[] = {
        {"mia", {1, 2}, 0},
        {"ned", {4}, 1},
        {"Admin", {}, 1},
    };
    for (const Case& c : cases) {
        // Each case gets a parent of its own, so the grants of one login do not affect the next.
        const int32_t parent = NewFolder(kRoot, std::string("under ") + c.login);
        for (int32_t code : c.codes)
            Grant(c.login == std::string("mia") ? "Posters" : "Posters2", parent, code);
        RequestFor member(db, c.login);
        const int32_t id = cFoldersBL::AddFolder(member.user(), member.conn(), parent, "New", "");
        EXPECT_EQ(Count("SELECT Approved FROM KDXTFolders WHERE ID=" + std::to_string(id)),
                  c.approved)
            << c.login;
    }
    // An administrator in a group holding 1 adds unapproved folders too.
    db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('Posters', 'Admin')");
    // The parent is created before the grant, and NewFolder then adds the child as Admin. Being an
    // administrator does not lift the moderation that comes with the group.
    const int32_t parent = NewFolder(kRoot, "moderated for admin");
    Grant("Posters", parent, 1);
    EXPECT_EQ(Count("SELECT Approved FROM KDXTFolders WHERE ID=" +
                    std::to_string(NewFolder(parent, "x"))),
              0);
}

// A refusal must come before the id is drawn: neither the number of folders nor the stored counter
// may change.
TEST_F(FoldersTest, AdditionIsRefusedWithoutRightOrWithoutAParentFolder) {
    AddMember("carol", {"KELDRIX Users"});
    RequestFor carol(db, "carol");
    const int64_t before = Count("SELECT COUNT(*) FROM KDXTFolders");
    const std::string counter =
        Text("SELECT Body FROM KDXTConfigs WHERE Name='[idlastfolderadded]'");
    EXPECT_EQ(FailureOf([&] { cFoldersBL::AddFolder(carol.user(), carol.conn(), kRoot, "x", ""); }),
              kRefused);
    RequestFor admin(db, "Admin");
    // No folder of the tree has one of these ids. The value 21 is the subtle one: the row exists,
    // but its parent is -6000, so finding a row is not enough to accept it as a parent.
    for (int32_t parent : {0, -1, -6000, 999, 21 /* a layout row */})
        EXPECT_NE(
            FailureOf([&] { cFoldersBL::AddFolder(admin.user(), admin.conn(), parent, "x", ""); }),
            "")
            << parent;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolders"), before);
    EXPECT_EQ(Text("SELECT Body FROM KDXTConfigs WHERE Name='[idlastfolderadded]'"), counter);
}

// An id is the counter plus one, and 0 stands for failure. The bodies are a text, a negative
// number, the largest 32-bit value, whose successor would overflow, and NULL. In none of these
// cases may a folder be stored, least of all one with the id 0.
TEST_F(FoldersTest, ABrokenCounterStoresNoFolderAndNoRights) {
    RequestFor admin(db, "Admin");
    const int64_t folders = Count("SELECT COUNT(*) FROM KDXTFolders");
    const int64_t rights = Count("SELECT COUNT(*) FROM KDXTFolderAccess");
    for (const char* body : {"'abc'", "'-5'", "'2147483647'", "NULL"}) {
        db.Exec(std::string("UPDATE KDXTConfigs SET Body=") + body +
                " WHERE Name='[idlastfolderadded]'");
        EXPECT_NE(
            FailureOf([&] { cFoldersBL::AddFolder(admin.user(), admin.conn(), kRoot, "x", ""); }),
            "")
            << body;
        EXPECT_EQ(cFoldersBL::GetNextFolderID(admin.conn()), 0) << body;
    }
    // A missing counter row gives 0 just as an unreadable one does.
    db.Exec("DELETE FROM KDXTConfigs WHERE Name='[idlastfolderadded]'");
    EXPECT_EQ(cFoldersBL::GetNextFolderID(admin.conn()), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolders WHERE ID=0"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolders"), folders);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTFolderAccess"), rights);
}

TEST_F(FoldersTest, AFailedInsertCopiesNoRights) {
    // The counter hands out the root's id, so the insert fails on the key.
    db.Exec("UPDATE KDXTConfigs SET Body='0' WHERE Name='[idlastfolderadded]'");
    // The counter at 0 yields id 1, which the root already has. If rights were copied before the
    // insert was known to have worked, the root's own rows would be copied onto the root.
    const int64_t rootRights = AccessRows(kRoot);
    RequestFor admin(db, "Admin");
    EXPECT_NE(FailureOf([&] { cFoldersBL::AddFolder(admin.user(), admin.conn(), kRoot, "x", ""); }),
              "");
    EXPECT_EQ(AccessRows(kRoot), rootRights);
    // The id stays used up.
    EXPECT_EQ(Text("SELECT Body FROM KDXTConfigs WHERE Name='[idlastfolderadded]'"), "1");
}

// The order matters for the length. The title has 250 + 4 = 254 characters and would fit, but the
// replacement makes it 250 + 15 = 265. Cutting afterwards to 255 keeps five characters of the
// replacement, "[cens". Cutting first would let an overlong title through.
TEST_F(FoldersTest, TitleAndDescriptionAreFilteredThenCut) {
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('darn', '[censored word]')");
    RequestFor admin(db, "Admin");
    const std::string title = std::string(250, 't') + "darn";
    const int32_t id = cFoldersBL::AddFolder(admin.user(), admin.conn(), kRoot, title, "Darn it");
    const std::string stored = Text("SELECT Title FROM KDXTFolders WHERE ID=" + std::to_string(id));
    EXPECT_EQ(stored, std::string(250, 't') + "[cens");
    EXPECT_EQ(Text("SELECT Description FROM KDXTFolders WHERE ID=" + std::to_string(id)),
              "[censored word] it");
    cFoldersBL::UpdateFolder(admin.user(), admin.conn(), id, "a darn title", "", 0, 0, true);
    EXPECT_EQ(Text("SELECT Title FROM KDXTFolders WHERE ID=" + std::to_string(id)),
              "a [censored word] title");
}

TEST_F(FoldersTest, UpdateKeepsTheRootApprovedAndStoresOnlyLayoutParts) {
    RequestFor admin(db, "Admin");
    // The last argument asks for an unapproved folder. For the root that wish is ignored, while
    // the rest of the update goes through.
    cFoldersBL::UpdateFolder(admin.user(), admin.conn(), kRoot, "Forum", "d", 10, 5, false);
    EXPECT_EQ(Count("SELECT Approved FROM KDXTFolders WHERE ID=1"), 1);
    // An update of a folder that does not exist throws, unlike the single-field update below.
    EXPECT_NE(FailureOf([&] {
                  cFoldersBL::UpdateFolder(admin.user(), admin.conn(), 999, "x", "", 0, 0, true);
              }),
              "");

    // The field name is accepted in any case: "footer" reaches the Footer column.
    cFoldersBL::UpdateFolderField(admin.user(), admin.conn(), kRoot, "footer", "<p>f</p>");
    EXPECT_EQ(Text("SELECT Footer FROM KDXTFolders WHERE ID=1"), "<p>f</p>");
    // Only layout parts may be written this way. "ParentID" is a real column but no layout part,
    // so the call changes nothing and does not throw; the same goes for the unknown folder 999.
    cFoldersBL::UpdateFolderField(admin.user(), admin.conn(), kRoot, "ParentID", "5");
    cFoldersBL::UpdateFolderField(admin.user(), admin.conn(), 999, "Header", "x");
    EXPECT_EQ(Count("SELECT ParentID FROM KDXTFolders WHERE ID=1"), 0);

    AddMember("carol", {"KELDRIX Users"});
    RequestFor carol(db, "carol");
    EXPECT_EQ(FailureOf([&] {
                  cFoldersBL::UpdateFolderField(carol.user(), carol.conn(), kRoot, "Header", "x");
              }),
              kRefused);
}

TEST_F(FoldersTest, ApprovalIsJudgedOnTheParent) {
    const int32_t parent = NewFolder(kRoot, "P");
    const int32_t child = NewFolder(parent, "C");
    AddMember("mod", {"Mods"});
    // The grant follows the creation of the child, so the child has no copy of it. The moderator
    // can change the child's approval only because the right is looked up on the parent.
    Grant("Mods", parent, 128);
    RequestFor mod(db, "mod");
    cFoldersBL::UnapproveFolder(mod.user(), mod.conn(), child);
    EXPECT_EQ(Count("SELECT Approved FROM KDXTFolders WHERE ID=" + std::to_string(child)), 0);
    cFoldersBL::ApproveFolder(mod.user(), mod.conn(), child);
    EXPECT_EQ(Count("SELECT Approved FROM KDXTFolders WHERE ID=" + std::to_string(child)), 1);
    // He holds 128 on this folder, yet it is judged on the root, where his group has no grant.
    EXPECT_EQ(FailureOf([&] { cFoldersBL::UnapproveFolder(mod.user(), mod.conn(), parent); }),
              kRefused);
}

// The chain is four levels deep, so removing direct children alone would not be enough. Each
// folder holds an ordinary message, and the third also holds one that is marked as system.
TEST_F(FoldersTest, DeletingRemovesTheWholeSubtreeButSystemMessages) {
    const int32_t f1 = NewFolder(kRoot, "level 1");
    const int32_t f2 = NewFolder(f1, "level 2");
    const int32_t f3 = NewFolder(f2, "level 3");
    const int32_t f4 = NewFolder(f3, "level 4");
    std::vector<int32_t> messages;
    for (int32_t f : {f1, f2, f3, f4}) messages.push_back(Post(f, "in " + std::to_string(f)));
    const int32_t kept = Post(f3, "system");
    db.Exec("UPDATE KDXTMessages SET System=1 WHERE ID=" + std::to_string(kept));

    RequestFor admin(db, "Admin");
    cFoldersBL::DeleteFolder(admin.ctx(), f1);
    for (int32_t f : {f1, f2, f3, f4}) {
        EXPECT_EQ(Exists(f), 0) << f;
        EXPECT_EQ(AccessRows(f), 0) << f;
    }
    for (int32_t m : messages)
        EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages WHERE ID=" + std::to_string(m)), 0);
    // The system message outlives the folder it was in.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages WHERE ID=" + std::to_string(kept)), 1);
    EXPECT_EQ(Exists(kRoot), 1);
}

TEST_F(FoldersTest, DeletingTheRootOrANonNumberOrWithoutRightIsRefused) {
    const std::string root =
        "-2147216504 - -2147216504 - You tried to delete a folder which is the root folder of "
        "your forum - Operation canceled";
    RequestFor admin(db, "Admin");
    EXPECT_EQ(FailureOf([&] { cFoldersBL::DeleteFolder(admin.ctx(), kRoot); }), root);
    // Text that is not wholly a number is answered like the root. "12x" must not be read as 12,
    // which could delete another folder.
    EXPECT_EQ(FailureOf([&] { cFoldersBL::DeleteFolder(admin.ctx(), std::string_view("12x")); }),
              root);
    const int32_t f = NewFolder(kRoot, "f");
    AddMember("carol", {"KELDRIX Users"});
    RequestFor carol(db, "carol");
    EXPECT_EQ(FailureOf([&] { cFoldersBL::DeleteFolder(carol.ctx(), f); }), kRefused);
    EXPECT_EQ(Exists(f), 1);
    // The same overload does delete when the text is a proper number.
    cFoldersBL::DeleteFolder(admin.ctx(), std::string_view(std::to_string(f)));
    EXPECT_EQ(Exists(f), 0);
}

// The tree is root over a and b, a over a1 and a2, and a1 over a11. Moving a below itself or below
// any of these three would cut the whole branch off from the root.
TEST_F(FoldersTest, MovesOnlyUnderAFolderOutsideItsOwnSubtree) {
    const int32_t a = NewFolder(kRoot, "a");
    const int32_t a1 = NewFolder(a, "a1");
    const int32_t a2 = NewFolder(a, "a2");
    const int32_t a11 = NewFolder(a1, "a11");
    const int32_t b = NewFolder(kRoot, "b");
    RequestFor admin(db, "Admin");
    auto parentOf = [&](int32_t f) {
        return Count("SELECT ParentID FROM KDXTFolders WHERE ID=" + std::to_string(f));
    };

    // Under itself or a descendant (under an earlier child too): nothing, silently.
    for (int32_t target : {a, a1, a2, a11}) {
        // Such a move is dropped without an error, so the parent has to be read to see that
        // nothing happened.
        EXPECT_EQ(FailureOf([&] { cFoldersBL::MoveFolder(admin.user(), admin.conn(), a, target); }),
                  "");
        EXPECT_EQ(parentOf(a), kRoot);
    }
    // Under no folder of the tree: refused.
    for (int32_t target : {0, -6000, 21, 999}) {
        // These targets lie outside the tree, and here the call throws. Row 21 exists but is a
        // layout row.
        EXPECT_NE(FailureOf([&] { cFoldersBL::MoveFolder(admin.user(), admin.conn(), a, target); }),
                  "")
            << target;
        EXPECT_EQ(parentOf(a), kRoot);
    }
    EXPECT_EQ(FailureOf([&] { cFoldersBL::MoveFolder(admin.user(), admin.conn(), kRoot, b); }),
              "-2147216504 - -2147216504 - You tried to move a folder which is the root folder "
              "of your forum - Operation canceled");
    // A move keeps the folder's own rights. If the new parent's rights were added as well, as they
    // are copied for a new folder, the count would grow.
    const int64_t rights = AccessRows(a);
    cFoldersBL::MoveFolder(admin.user(), admin.conn(), a, b);
    EXPECT_EQ(parentOf(a), b);
    EXPECT_EQ(AccessRows(a), rights);
}

// Now x is the parent of y and y the parent of x, and neither leads to the root. A walk up or down
// that did not notice a repeated folder would never end.
TEST_F(FoldersTest, WalksEndOnACycleInTheData) {
    const int32_t x = NewFolder(kRoot, "x");
    const int32_t y = NewFolder(x, "y");
    db.Exec("UPDATE KDXTFolders SET ParentID=" + std::to_string(y) +
            " WHERE ID=" + std::to_string(x));
    RequestFor admin(db, "Admin");
    EXPECT_TRUE(cFoldersBL::IsSubFolder(admin.conn(), x, y));
    // The root is not below x, and the search must come to that answer instead of circling between
    // x and y.
    EXPECT_FALSE(cFoldersBL::IsSubFolder(admin.conn(), x, kRoot));
    // Both folders must be gone, although each one is the other's child.
    cFoldersBL::DeleteFolder(admin.ctx(), x);
    EXPECT_EQ(Exists(x) + Exists(y), 0);
}

TEST_F(FoldersTest, FolderListAndCount) {
    const int32_t b = NewFolder(kRoot, "Beta");
    const int32_t a = NewFolder(kRoot, "alpha");
    db.Exec("UPDATE KDXTFolders SET Approved=0 WHERE ID=" + std::to_string(b));
    RequestFor admin(db, "Admin");
    // Lists the titles in the order of the rows, keeping only direct children of the root because
    // the list can hold other folders too. A missing recordset gives "(none)", so it can be told
    // from an empty list.
    auto titles = [&](bool approvedOnly, const char* st, const char* sb, bool desc, bool preview,
                      const char* search) {
        auto rs = cFoldersBL::GetFolderList(admin.user(), admin.conn(), approvedOnly, st, sb, desc,
                                            preview, search);
        std::string out;
        if (!rs) return std::string("(none)");
        for (; !rs->EOF(); rs->MoveNext())
            if (rs->Value("ParentID").AsLong() == kRoot) out += rs->Value("Title").AsString() + ",";
        return out;
    };
    EXPECT_EQ(titles(false, "", "", false, false, ""), "alpha,Beta,");
    EXPECT_EQ(titles(true, "", "", false, false, ""), "alpha,");
    EXPECT_EQ(titles(false, "kdxtfolders", "id", true, false, ""), "alpha,Beta,");
    // Beta was created first and has the lower id, so it leads in ascending order and comes last
    // in descending order.
    EXPECT_EQ(titles(false, "kdxtfolders", "ID", false, false, ""), "Beta,alpha,");
    EXPECT_EQ(titles(false, "KDXTMessages", "ID", true, false, ""), "alpha,Beta,");
    EXPECT_EQ(titles(false, "KDXTFolders", "ID; DROP TABLE KDXTUsers", true, false, ""),
              "alpha,Beta,");
    // The result is empty but not "(none)": a recordset came back, with no child of the root in
    // it.
    EXPECT_EQ(titles(false, "", "", false, true, ""), "");
    // Blanks only are no search for the folders: list and count agree.
    EXPECT_EQ(titles(false, "", "", false, false, "  "), "alpha,Beta,");
    // A blank next to a letter does make a search, and no title holds " x".
    EXPECT_EQ(titles(false, "", "", false, false, " x"), "");
    // The users table still has its two rows, so the sort text with the second statement was not
    // run.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers"), 2);

    // The count follows the same rules as the list: Beta drops out when only approved folders
    // count, and blanks alone do not narrow the result.
    EXPECT_EQ(cFoldersBL::CountChildFolders(admin.conn(), kRoot, false, ""), 2);
    EXPECT_EQ(cFoldersBL::CountChildFolders(admin.conn(), kRoot, true, ""), 1);
    EXPECT_EQ(cFoldersBL::CountChildFolders(admin.conn(), kRoot, false, "  "), 2);
    EXPECT_EQ(cFoldersBL::CountChildFolders(admin.conn(), kRoot, false, "x"), 0);
    // Row 21 is the layout row that the tests above use as a parent outside the tree.
    EXPECT_EQ(cFoldersBL::GetFirstChildFolderID(admin.conn(), -6000), 21);
    EXPECT_EQ(cFoldersBL::GetRootFolderID(admin.conn()), kRoot);
    (void)a;
}

// X and Y stay approved, and only the folders below them wait. The grant on X comes after its
// child was created, so the child holds no copy and the moderator sees it through the parent's
// right. The child of Y stays hidden from him.
TEST_F(FoldersTest, ModerationQueueShowsAModeratorOnlyTheFoldersHeModerates) {
    const int32_t x = NewFolder(kRoot, "X");
    const int32_t y = NewFolder(kRoot, "Y");
    const int32_t underX = NewFolder(x, "under X");
    const int32_t underY = NewFolder(y, "under Y");
    db.Exec("UPDATE KDXTFolders SET Approved=0 WHERE ID IN (" + std::to_string(underX) + "," +
            std::to_string(underY) + ")");
    AddMember("mod", {"Mods"});
    Grant("Mods", x, 128);
    auto queue = [&](const std::string& login) {
        RequestFor r(db, login);
        auto rs = cFoldersBL::GetUnapprovedFolders(r.user(), r.conn());
        std::vector<int32_t> ids;
        // The loop takes a missing recordset and an empty one alike as an empty queue, which is
        // what Anonymous must get.
        for (; rs && !rs->EOF(); rs->MoveNext()) ids.push_back(rs->Value("ID").AsLong());
        // The order of the queue is not tested here, so the ids are sorted before they are
        // compared.
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(queue("mod"), std::vector<int32_t>{underX});
    EXPECT_EQ(queue("Admin"), (std::vector<int32_t>{underX, underY}));
    EXPECT_EQ(queue("Anonymous"), std::vector<int32_t>{});
}

TEST_F(FoldersTest, TokenRulesAreListedByChildForTheSelectBox) {
    // The seeded rules are removed so that the expected boxes contain nothing but the rows below.
    db.Exec("DELETE FROM KDXTTokenRules");
    // The rule for [b] is stored before the one for [a], so the expected box shows that the
    // options are sorted by child and not by insertion.
    db.Exec("INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_x]', '[b]', 8)");
    db.Exec("INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[page_x]', '[a]', 1)");
    db.Exec("INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[it''s]', '[c]', 1)");
    RequestFor admin(db, "Admin");
    EXPECT_EQ(keldrix::mglobal::BuildTagSelectList(admin.conn(), "[page_x]", "footer"),
              "<SELECT Size=\"10\"><OPTION>[a]</OPTION><OPTION>[b]</OPTION></SELECT>");
    // The doubled quote in the insert stores one apostrophe. The parent is passed here with that
    // single apostrophe, so the lookup has to quote it again.
    EXPECT_EQ(keldrix::mglobal::BuildTagSelectList(admin.conn(), "[it's]", "Header"),
              "<SELECT Size=\"10\"><OPTION>[c]</OPTION></SELECT>");
}

}  // namespace
}  // namespace kdx::test
