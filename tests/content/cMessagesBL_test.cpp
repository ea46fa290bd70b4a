/*
 * Checks the writing side of cMessagesBL: posting, the id counter, text filters, editing,
 * approval, deleting, moving and attaching files. The tests set up folders, members and rights,
 * call cMessagesBL with the user, connection or context of a request opened for one login, and
 * read the outcome back with SQL. Failures are compared as texts from FailureOf, where an empty
 * text means that nothing failed. Tests of failed posts also compare the number of messages or the
 * id counter with its earlier value. ThreadTest extends MessagesTest with a thread that has stored
 * files and subscriptions.
 */
#include "content/cMessagesBL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "content/ContentForum.h"
#include "frame/Library.h"

namespace kdx::test {
namespace {

using keldrix::cMessagesBL;

class MessagesTest : public ContentTest {
  protected:
    // Returns the value as text, which is why the tests compare with strings such as "0" or
    // std::to_string(id). The column name becomes part of the statement.
    std::string Column(int32_t id, const std::string& column) {
        return Text("SELECT " + column + " FROM KDXTMessages WHERE ID=" + std::to_string(id));
    }
    int64_t Exists(int32_t id) {
        return Count("SELECT COUNT(*) FROM KDXTMessages WHERE ID=" + std::to_string(id));
    }
    // The last id given is kept as text in a KDXTConfigs row, and AddMessage depends on that row
    // for the next one.
    std::string Counter() {
        return Text("SELECT Body FROM KDXTConfigs WHERE Name='[idlastmessageadded]'");
    }
    // Opens a request of its own for the login. The reply flag is derived from replyTo, so a call
    // with the flag set and the id 0 cannot be made here and is written out where it is tested.
    int32_t PostAs(const std::string& login, int32_t folder, const std::string& subject,
                   int32_t replyTo = 0) {
        RequestFor r(db, login);
        return cMessagesBL::AddMessage(r.ctx(), r.user(), r.conn(), folder, subject, "b", "n", "e",
                                       replyTo != 0, replyTo);
    }
};

// Code 16 decides: it holds a post back even when the group also has 32 or 128, or when the poster
// is the administrator. Without it the post is approved, also with code 128 alone.
TEST_F(MessagesTest, PostingIsApprovedAtOnceUnlessThePosterHoldsCode16) {
    struct Case {
        const char* name;
        const char* login;
        std::vector<int32_t> codes;  // held by the poster's own group on the folder
        int64_t approved;
    };
    const Case cases[] = {
        {"32 alone", "p1", {32}, 1},
        {"16 alone", "p2", {16}, 0},
        {"16 with 32", "p3", {16, 32}, 0},
        {"moderator holding 16", "p4", {128, 16}, 0},
        {"moderator without 16", "p5", {128}, 1},
        {"administrator holding 16", "Admin", {16}, 0},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the codes granted in one from reaching the next.
        const int32_t folder = NewFolder(kRoot, c.name);
        const std::string group = std::string("G_") + c.login;
        if (std::string(c.login) != "Admin") {
            AddMember(c.login, {group});
        } else {
            // Admin already has an account, so the group and the membership are added to it by
            // hand. The other logins get theirs from AddMember.
            db.Exec("INSERT INTO KDXTGroups (ID, Description, System) VALUES ('" + group +
                    "', '', 0)");
            db.Exec("INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('" + group +
                    "', 'Admin')");
        }
        for (int32_t code : c.codes) Grant(group, folder, code);
        const int32_t id = PostAs(c.login, folder, c.name);
        EXPECT_EQ(Column(id, "Approved"), std::to_string(c.approved)) << c.name;
        EXPECT_EQ(Column(id, "UserID"), c.login) << c.name;
    }
}

TEST_F(MessagesTest, PostingAndReplyingNeedTheirRights) {
    const int32_t folder = NewFolder(kRoot, "closed");
    // Removes the access rows the new folder starts with, so that carol's rights there are exactly
    // those granted below.
    db.Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(folder));
    AddMember("carol", {"Readers"});
    const int32_t root = Post(folder, "root");
    const std::string counter = Counter();
    EXPECT_EQ(FailureOf([&] { PostAs("carol", folder, "new"); }), kRefused);
    EXPECT_EQ(FailureOf([&] { PostAs("carol", folder, "reply", root); }), kRefused);
    EXPECT_EQ(Counter(), counter);  // a refused post takes no id

    // Code 1024 allows the reply and still refuses a new message, so the right that is checked
    // depends on whether the post is a reply.
    Grant("Readers", folder, 1024);  // reply only
    EXPECT_EQ(FailureOf([&] { PostAs("carol", folder, "new"); }), kRefused);
    const int32_t reply = PostAs("carol", folder, "reply", root);
    EXPECT_EQ(Column(reply, "ReplyToID"), std::to_string(root));
    EXPECT_EQ(Column(reply, "FolderID"), std::to_string(folder));
}

TEST_F(MessagesTest, MessagesGoOnlyIntoFoldersOfTheTree) {
    // Picks a folder that exists but has a negative parent, so a check that merely looked for the
    // folder's row would let it through.
    const int32_t layout =
        static_cast<int32_t>(Count("SELECT MIN(ID) FROM KDXTFolders WHERE ParentID<0"));
    ASSERT_GT(layout, 0);
    const std::string counter = Counter();
    const int64_t before = Count("SELECT COUNT(*) FROM KDXTMessages");
    // Even the administrator, who passes every right check, cannot post outside the tree.
    for (int32_t folder : {0, -1, layout, 9999}) {
        EXPECT_EQ(FailureOf([&] { Post(folder, "astray"); }), kRefused) << folder;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages"), before);
    EXPECT_EQ(Counter(), counter);
}

TEST_F(MessagesTest, AReplyNeedsAnExistingMessageOfTheCheckedFolder) {
    const int32_t here = NewFolder(kRoot, "here");
    const int32_t there = NewFolder(kRoot, "there");
    const int32_t inThere = Post(there, "elsewhere");
    const int32_t inHere = Post(here, "root");
    const std::string counter = Counter();
    const int64_t before = Count("SELECT COUNT(*) FROM KDXTMessages");
    // The first id exists in another folder, 9999 and inHere + 1 do not exist, and -3 is negative.
    // As ids are consecutive, inHere + 1 is the id the new message itself would get, so a message
    // cannot be made a reply to itself.
    for (int32_t replyTo : {inThere, 9999, inHere + 1, -3}) {
        RequestFor admin(db, "Admin");
        EXPECT_EQ(FailureOf([&] {
                      cMessagesBL::AddMessage(admin.ctx(), admin.user(), admin.conn(), here, "s",
                                              "b", "n", "e", true, replyTo);
                  }),
                  "-2147216504 - -2147216504 - The message you replied to does not exist in "
                  "this folder - Operation canceled")
            << replyTo;
    }
    {  // a reply flag without a message
        // The id 0 is what ReplyToID holds for a root, so this call contradicts itself. It must
        // fail and not quietly start a new thread.
        RequestFor admin(db, "Admin");
        EXPECT_NE(FailureOf([&] {
                      cMessagesBL::AddMessage(admin.ctx(), admin.user(), admin.conn(), here, "s",
                                              "b", "n", "e", true, 0);
                  }),
                  "");
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages"), before);
    EXPECT_EQ(Counter(), counter);
    EXPECT_EQ(Column(Post(here, "reply", inHere), "ReplyToID"), std::to_string(inHere));
}

TEST_F(MessagesTest, IdsAreConsecutiveAndNeverZero) {
    const int32_t a = Post(kRoot, "a");
    const int32_t b = Post(kRoot, "b");
    EXPECT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    // The counter holds the last id given, not the next one.
    EXPECT_EQ(Counter(), std::to_string(b));

    const int64_t before = Count("SELECT COUNT(*) FROM KDXTMessages");
    // The values are SQL fragments with their own quotes, so NULL is written as a real null.
    // 2147483647 is the largest int32_t, which leaves no next id to give, and 'x' is no number.
    for (const char* body : {"'x'", "NULL", "'2147483647'"}) {
        db.Exec(std::string("UPDATE KDXTConfigs SET Body=") + body +
                " WHERE Name='[idlastmessageadded]'");
        EXPECT_NE(FailureOf([&] { Post(kRoot, "lost?"); }), "") << body;
    }
    // A missing counter row must fail as well, and not start the ids again from some default.
    db.Exec("DELETE FROM KDXTConfigs WHERE Name='[idlastmessageadded]'");
    EXPECT_NE(FailureOf([&] { Post(kRoot, "lost?"); }), "");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages"), before);
    // ReplyToID 0 marks a root, so a reply to a message with the id 0 could not be told from a
    // root.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages WHERE ID=0"), 0);
}

// A text is cut to its column, then filtered, and cut again when a replacement made it
// longer than the column.
TEST_F(MessagesTest, EveryMemberTextIsCutThenFiltered) {
    db.Exec("INSERT INTO KDXTFilters (Word, ReplaceWith) VALUES ('darn', '[censored word]')");
    AddMember("darnell", {"KELDRIX Users"});
    RequestFor r(db, "darnell");
    // These 254 characters fit the column of 255. The 15 characters of the replacement make it
    // 265, and the second cut leaves the first 5 of them.
    const std::string subject = std::string(250, 's') + "darn";
    const int32_t id = cMessagesBL::AddMessage(r.ctx(), r.user(), r.conn(), kRoot, subject,
                                               "Darn.\r\nDARN!" + std::string(400, 'x'), "Mr Darn",
                                               "darn@example.org", false, 0);
    EXPECT_EQ(Column(id, "Subject"), std::string(250, 's') + "[cens");
    // The word is replaced in any mix of upper and lower case. The body keeps more than 255
    // characters, so the subject's limit does not apply to it.
    EXPECT_EQ(Column(id, "Message"),
              "[censored word].\r\n[censored word]!" + std::string(400, 'x'));
    EXPECT_EQ(Column(id, "UserName"), "Mr [censored word]");
    EXPECT_EQ(Column(id, "UserEmail"), "[censored word]@example.org");
    EXPECT_EQ(Column(id, "UserID"), "darnell");  // the login is not filtered
    // A forbidden word that the cut halves is not replaced.
    const int32_t halved =
        cMessagesBL::AddMessage(r.ctx(), r.user(), r.conn(), kRoot, std::string(253, 's') + "darn",
                                "b", "n", "n@example.org", false, 0);
    // The 257 characters are cut to 255 before the filter runs, which leaves two letters of the
    // word and nothing to match.
    EXPECT_EQ(Column(halved, "Subject"), std::string(253, 's') + "da");

    RequestFor admin(db, "Admin");
    // An edit filters the texts as a post does. Its last argument sets the approval, so false
    // leaves the message unapproved.
    cMessagesBL::UpdateMessage(admin.user(), admin.conn(), kRoot, id, "darn", "darn", "darn",
                               "darn", false);
    for (const char* column : {"Subject", "Message", "UserName", "UserEmail"})
        EXPECT_EQ(Column(id, column), "[censored word]") << column;
    EXPECT_EQ(Column(id, "Approved"), "0");
    // An update of an id without a row must fail and not pass as a change of nothing.
    EXPECT_NE(FailureOf([&] {
                  cMessagesBL::UpdateMessage(admin.user(), admin.conn(), kRoot, 9999, "s", "b", "n",
                                             "e", true);
              }),
              "");
}

TEST_F(MessagesTest, ModerationNeedsAModeratorOfTheMessagesFolder) {
    const int32_t folder = NewFolder(kRoot, "f");
    const int32_t id = Post(folder, "m");
    AddMember("mod", {"Mods"});
    AddMember("carol", {"KELDRIX Users"});
    Grant("Mods", folder, 128);
    RequestFor mod(db, "mod");
    RequestFor carol(db, "carol");
    // The call is given no folder, so the right has to come from the folder in which the message
    // lies, where the group holds code 128.
    cMessagesBL::UnapproveMessage(mod.user(), mod.conn(), id);
    EXPECT_EQ(Column(id, "Approved"), "0");
    EXPECT_EQ(
        FailureOf([&] { cMessagesBL::ApproveMessage(carol.ctx(), "carol", carol.conn(), id); }),
        kRefused);
    EXPECT_EQ(FailureOf([&] { cMessagesBL::UnapproveMessage(carol.user(), carol.conn(), id); }),
              kRefused);
    // The approval tests the login it is given, not the connected user.
    cMessagesBL::ApproveMessage(carol.ctx(), "mod", carol.conn(), id);
    EXPECT_EQ(Column(id, "Approved"), "1");
}

// A thread with attachments and subscriptions: a (a1 (a11 System (a111)), a2).
class ThreadTest : public MessagesTest {
  protected:
    // The ids of the tree above. The last one is a separate root in the same folder, there to show
    // that work on the thread does not spill over.
    int32_t a = 0, a1 = 0, a11 = 0, a111 = 0, a2 = 0, other = 0;
    int32_t folder = 0;

    void SetUp() override {
        folder = NewFolder(kRoot, "threads");
        a = Post(folder, "a");
        a1 = Post(folder, "a1", a);
        a11 = Post(folder, "a11", a1);
        a111 = Post(folder, "a111", a11);
        a2 = Post(folder, "a2", a);
        other = Post(folder, "other");
        // The System message sits in the middle of a branch, so a walk that stopped at it would
        // miss a111.
        db.Exec("UPDATE KDXTMessages SET System=1 WHERE ID=" + std::to_string(a11));
        std::filesystem::create_directories(db.Dir() / "webdir" / "upload");
        for (int32_t m : {a, a1, a11, a111, a2, other}) {
            const std::string name = "file" + std::to_string(m);
            // The name is built from the message id, so FileOf can find the file after the
            // attachment row is gone. The temporary stream closes at the end of the statement,
            // which completes the file at once.
            std::ofstream(db.Dir() / "webdir" / "upload" / name) << "data";
            db.Exec("INSERT INTO KDXTFilesAttachment (MessageID, IsBlobFile, PathToFile) VALUES (" +
                    std::to_string(m) + ", 0, '" + name + "')");
            db.Exec(
                "INSERT INTO KDXTEmailNotifications (UserID, MessageID, UserEmail) VALUES "
                "('Admin', " +
                std::to_string(m) + ", 'a@example.org')");
        }
    }
    bool FileOf(int32_t m) {
        return std::filesystem::exists(db.Dir() / "webdir" / "upload" /
                                       ("file" + std::to_string(m)));
    }
    int64_t RowsOf(const char* table, int32_t m) {
        return Count(std::string("SELECT COUNT(*) FROM ") + table +
                     " WHERE MessageID=" + std::to_string(m));
    }
};

TEST_F(ThreadTest, DeletingARootRemovesItsRepliesButSystemMessages) {
    RequestFor admin(db, "Admin");
    cMessagesBL::DeleteMessage(admin.ctx(), a);
    // Although a111 replies to the System message that is kept, it is removed, so the walk goes on
    // below a message it does not delete.
    for (int32_t m : {a, a1, a111, a2}) EXPECT_EQ(Exists(m), 0) << m;
    EXPECT_EQ(Exists(a11), 1);  // System stays, its attachments and subscriptions go
    for (int32_t m : {a, a1, a11, a111, a2}) {
        EXPECT_FALSE(FileOf(m)) << m;
        EXPECT_EQ(RowsOf("KDXTFilesAttachment", m), 0) << m;
        EXPECT_EQ(RowsOf("KDXTEmailNotifications", m), 0) << m;
    }
    EXPECT_EQ(Exists(other), 1);
    EXPECT_TRUE(FileOf(other));
    EXPECT_EQ(RowsOf("KDXTFilesAttachment", other), 1);
}

TEST_F(ThreadTest, DeletingNeedsAModerator) {
    AddMember("carol", {"KELDRIX Users"});
    RequestFor carol(db, "carol");
    // The refusal must come before the first removal: the message and its stored file are both
    // still there afterwards.
    EXPECT_EQ(FailureOf([&] { cMessagesBL::DeleteMessage(carol.ctx(), a); }), kRefused);
    EXPECT_EQ(Exists(a), 1);
    EXPECT_TRUE(FileOf(a));
}

TEST_F(ThreadTest, MovingAReplyMakesItTheFirstMessageOfAThreadInTheTarget) {
    const int32_t target = NewFolder(kRoot, "target");
    RequestFor admin(db, "Admin");
    // The call names a1, and its replies a11 and a111 go with it, the System message included.
    cMessagesBL::MoveMessage(admin.user(), admin.conn(), a1, target);
    for (int32_t m : {a1, a11, a111}) EXPECT_EQ(Column(m, "FolderID"), std::to_string(target));
    for (int32_t m : {a, a2}) EXPECT_EQ(Column(m, "FolderID"), std::to_string(folder));
    // Its parent stayed behind: it starts a thread; its own replies keep their places.
    EXPECT_EQ(Column(a1, "ReplyToID"), "0");
    EXPECT_EQ(Column(a11, "ReplyToID"), std::to_string(a1));
    EXPECT_EQ(Column(a111, "ReplyToID"), std::to_string(a11));

    // Moved into the folder where its parent lies, a reply stays a reply.
    cMessagesBL::MoveMessage(admin.user(), admin.conn(), a, target);
    // The move of a has already taken a2 along, as a1 took its replies. This call therefore moves
    // a2 into the folder where it already lies beside its parent, and must leave its ReplyToID
    // alone.
    cMessagesBL::MoveMessage(admin.user(), admin.conn(), a2, target);
    EXPECT_EQ(Column(a2, "ReplyToID"), std::to_string(a));

    // None of these is accepted as a target. The folder of a is read afterwards, because a refused
    // move must not change it.
    for (int32_t bad : {0, -6000, 21, 9999})
        EXPECT_NE(FailureOf([&] { cMessagesBL::MoveMessage(admin.user(), admin.conn(), a, bad); }),
                  "")
            << bad;
    EXPECT_EQ(Column(a, "FolderID"), std::to_string(target));
}

TEST_F(ThreadTest, WalksEndOnACycleInTheData) {
    // a2 and other reply to each other; a111 replies to itself.
    db.Exec("UPDATE KDXTMessages SET ReplyToID=" + std::to_string(other) +
            " WHERE ID=" + std::to_string(a2));
    db.Exec("UPDATE KDXTMessages SET ReplyToID=" + std::to_string(a2) +
            " WHERE ID=" + std::to_string(other));
    db.Exec("UPDATE KDXTMessages SET ReplyToID=" + std::to_string(a111) +
            " WHERE ID=" + std::to_string(a111));
    RequestFor admin(db, "Admin");
    // The statement ends in ID= because ExecuteForMessageTree adds the id of each message it
    // reaches. Here a111 is its own reply, so the call returns only if the walk does not follow an
    // id again.
    cMessagesBL::ExecuteForMessageTree(admin.conn(),
                                       "UPDATE KDXTMessages SET Reserved=1 WHERE ID=", a111);
    EXPECT_EQ(Column(a111, "Reserved"), "1");
    // Each of the two messages is a reply to the other, so deleting one reaches the other and must
    // then stop. Both are gone when the sum is 0.
    cMessagesBL::DeleteMessage(admin.ctx(), a2);
    EXPECT_EQ(Exists(a2) + Exists(other), 0);
}

TEST_F(MessagesTest, UploadsOfOneSecondGetDistinctNames) {
    keldrix::RegisterLibraryClasses();
    const int32_t id = Post(kRoot, "with files");
    // Stops the clock at 09:03:07 on 5 January 2024, so the three uploads share the time part
    // 05012024090307: day, month, year, hour, minute, second. The random part alone has to tell
    // them apart.
    vb::SetNowOverride(DateTime{2024, 1, 5, 9, 3, 7});
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // A new request for each upload, so that each carries a single posted file. The file name
        // is the same each time, so it cannot be what makes the stored names differ.
        RequestFor admin(db, "Admin");
        admin.scripting().AddFile({"file", "a.txt", "text/plain", "content " + std::to_string(i)});
        cMessagesBL::AttachFile(admin.user(), admin.conn(), &admin.scripting(), kRoot, id);
    }
    {  // no file posted: no row, no failure
        RequestFor admin(db, "Admin");
        cMessagesBL::AttachFile(admin.user(), admin.conn(), &admin.scripting(), kRoot, id);
    }
    vb::SetNowOverride(std::nullopt);
    for (const auto& row : db.Rows("SELECT PathToFile FROM KDXTFilesAttachment WHERE MessageID=" +
                                   std::to_string(id) + " ORDER BY PathToFile"))
        names.push_back(row[0].AsString());
    ASSERT_EQ(names.size(), 3u);
    for (const auto& n : names) {  // the time, then 16 random hexadecimal digits
        // With position 0, rfind tests just the start of the name. The length is 14 digits, a
        // hyphen and 16 digits, 31 characters.
        EXPECT_EQ(n.rfind("05012024090307-", 0), 0u) << n;
        EXPECT_EQ(n.size(), 14u + 1 + 16) << n;
    }
    // A set drops duplicates, so three entries mean three distinct names.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3u);
    for (const auto& n : names)
        EXPECT_TRUE(std::filesystem::exists(db.Dir() / "webdir" / "upload" / n)) << n;

    AddMember("carol", {"KELDRIX Users"});
    RequestFor carol(db, "carol");
    carol.scripting().AddFile({"file", "b.txt", "text/plain", "x"});
    // A plain member who attaches a file to somebody else's message is refused.
    EXPECT_EQ(FailureOf([&] {
                  cMessagesBL::AttachFile(carol.user(), carol.conn(), &carol.scripting(), kRoot,
                                          id);
              }),
              kRefused);

    // A message that does not exist gets no row and no file, administrator or not.
    RequestFor admin(db, "Admin");
    admin.scripting().AddFile({"file", "c.txt", "text/plain", "y"});
    // If the call went through, the text would be empty and find would return npos, so this check
    // also catches an upload that does not fail.
    EXPECT_NE(FailureOf([&] {
                  cMessagesBL::AttachFile(admin.user(), admin.conn(), &admin.scripting(), kRoot,
                                          999999);
              }).find("does not exist"),
              std::string::npos);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM KDXTFilesAttachment WHERE MessageID=999999").AsLong(),
              0);
}

}  // namespace
}  // namespace kdx::test
