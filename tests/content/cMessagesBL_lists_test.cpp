// The reading side of the messages: lists, counts, search, moderation queue, navigation.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "content/ContentForum.h"
#include "content/cMessagesBL.h"

namespace kdx::test {
namespace {

using keldrix::cMessagesBL;

// Fixture for the list tests. Messages are created through the inherited helpers, and their dates
// and approval are then written with plain SQL, because the posting helper takes neither, while
// the lists sort and filter by both.
class ListsTest : public ContentTest {
  protected:
    // Overwrites the date a post was given, so that an expected order rests on fixed dates and not
    // on how fast the posts follow each other. The text goes into the SQL literal as it is, so it
    // must be a plain date without quotes.
    void Dated(int32_t id, const std::string& when) {
        db.Exec("UPDATE KDXTMessages SET DateCreated='" + when +
                "' WHERE ID=" + std::to_string(id));
    }
    // The ids of a list, in its order.
    static std::vector<int32_t> Ids(std::unique_ptr<ado::Recordset> rs) {
        std::vector<int32_t> ids;
        // Reads the recordset to its end. A null recordset gives an empty vector, the same as a
        // list without rows.
        for (; rs && !rs->EOF(); rs->MoveNext()) ids.push_back(rs->Value("ID").AsLong());
        return ids;
    }
};

// Pins the exact SQL text. The search is split at single spaces and each piece is tested against
// Subject and Message, all joined with OR, so "red car" gives four LIKE tests. For Admin nothing
// follows the closing bracket; for a member a folder restriction is added.
TEST_F(ListsTest, SearchConditionQuotesEachWordOnce) {
    RequestFor admin(db, "Admin");
    struct Case {
        const char* search;  // as the context holds it: quotes doubled
        const char* condition;
    };
    // Two spaces in a row leave an empty piece, which becomes '%%' and matches whatever is not
    // null. A typed percent sign is not escaped: 100% becomes '%100%%', which matches the same
    // texts as '%100%'. A quote that is already doubled stays as it is, while the single one in
    // x') is doubled.
    const Case cases[] = {
        {"red car",
         "( (Subject like '%red%') OR (Message like '%red%') OR (Subject like '%car%') OR "
         "(Message like '%car%'))"},
        {"it''s", "( (Subject like '%it''s%') OR (Message like '%it''s%'))"},
        {"100%", "( (Subject like '%100%%') OR (Message like '%100%%'))"},
        {"a  b",
         "( (Subject like '%a%') OR (Message like '%a%') OR (Subject like '%%') OR (Message like "
         "'%%') OR (Subject like '%b%') OR (Message like '%b%'))"},
        // A text whose quotes were not doubled is quoted: it cannot end the literal.
        {"x') OR 1=1 --",
         "( (Subject like '%x'')%') OR (Message like '%x'')%') OR (Subject like "
         "'%OR%') OR (Message like '%OR%') OR (Subject like '%1=1%') OR (Message "
         "like '%1=1%') OR (Subject like '%--%') OR (Message like '%--%'))"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cMessagesBL::BuildSearchCondition(admin.user(), admin.conn(), c.search),
                  c.condition)
            << c.search;

    // Carol is no administrator, so the condition gains a subquery over her groups' rows in
    // KDXTFolderAccess. Code 8192 is absent from its list here, where this test has set no visit
    // stamp for her; the next test shows that a recent stamp makes a folder with that code
    // searchable.
    AddMember("carol", {"KELDRIX Users"});
    RequestFor carol(db, "carol");
    EXPECT_EQ(cMessagesBL::BuildSearchCondition(carol.user(), carol.conn(), "o''k"),
              "( (Subject like '%o''k%') OR (Message like '%o''k%')) AND FolderID IN ( Select "
              "FolderID from KDXTFolderAccess Where (( Permission in (4096,2048 )) AND GroupName "
              "in ( Select GroupID from KDXTGroupMembers Where UserID = 'carol' )) )");
}

TEST_F(ListsTest, SearchFindsQuotesAndPercentSignsWithinTheReadableFolders) {
    const int32_t open = NewFolder(kRoot, "open");
    const int32_t login = NewFolder(kRoot, "login only");
    const int32_t closed = NewFolder(kRoot, "closed");
    // Removes the access rows these two folders start with, so that the grant of 8192 below is the
    // one right left on the first and the second has none.
    for (int32_t f : {login, closed})
        db.Exec("DELETE FROM KDXTFolderAccess WHERE FolderID=" + std::to_string(f));
    AddMember("carol", {"Readers"});
    Grant("Readers", open, 2048);
    Grant("Readers", login, 8192);
    const int32_t quote = Post(open, "it's done");
    const int32_t percent = Post(open, "100% sure");
    const int32_t inLogin = Post(login, "it's behind a login");
    Post(closed, "it's closed");

    // Opens a new request for each search, so that a changed visit stamp is read afresh. The
    // folder argument -1 does not narrow the result, which spans several folders. The ids are
    // sorted because their order is not tested here.
    auto search = [&](const char* login_, const char* text) {
        RequestFor r(db, login_);
        auto ids = Ids(cMessagesBL::GetMessageList(r.user(), r.conn(), -1, true, "", "", false,
                                                   false, text, 1));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // The clock stands at 12:00, so the age of a visit stamp is exact: 11:55 is 5 minutes old and
    // opens the folder with code 8192, 11:49 is 11 minutes old and does not. The limit lies
    // somewhere between the two.
    const DateTime now{2024, 6, 1, 12, 0, 0};
    vb::SetNowOverride(now);
    SetVisitStamps(db.ConnectionString(), "carol", DateTime{2024, 6, 1, 11, 55, 0}, std::nullopt);
    EXPECT_EQ(search("carol", "it''s"), (std::vector<int32_t>{quote, inLogin}));
    EXPECT_EQ(search("carol", "100%"), std::vector<int32_t>{percent});
    SetVisitStamps(db.ConnectionString(), "carol", DateTime{2024, 6, 1, 11, 49, 0}, std::nullopt);
    EXPECT_EQ(search("carol", "it''s"), std::vector<int32_t>{quote});
    EXPECT_EQ(search("Admin", "it''s").size(), 3u);  // every folder
    // Gives the real clock back, since the override is not part of the fixture and would outlive
    // this test.
    vb::SetNowOverride(std::nullopt);

    RequestFor admin(db, "Admin");
    // The folder passed is the open one, while the one match, "it's closed", lies in the closed
    // folder. A result of 1 therefore shows that the folder was not applied.
    EXPECT_EQ(cMessagesBL::CountMessages(admin.user(), admin.conn(), open, false, "", "", false,
                                         false, "closed", 1),
              1);  // a search counts the result, whatever the folder
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTMessages"), 4);
}

// The cases read the same three messages: a and b are roots, reply hangs below a, and the dates
// rise in the order a, b, reply. The subjects sort as b, a, reply, so a case that used the wrong
// column would show.
TEST_F(ListsTest, OrderFollowsTheViewAndTheUsableSortColumn) {
    const int32_t f = NewFolder(kRoot, "f");
    const int32_t a = Post(f, "b-subject");
    const int32_t b = Post(f, "a-subject");
    const int32_t reply = Post(f, "c-reply", a);
    Dated(a, "2024-01-01 10:00:00");
    Dated(b, "2024-01-02 10:00:00");
    Dated(reply, "2024-01-03 10:00:00");
    RequestFor admin(db, "Admin");
    struct Case {
        const char* st;
        const char* sb;
        bool so;
        int32_t view;
        std::vector<int32_t> expected;
    };
    // A sort counts when its table is KDXTMessages, also in lower case, and its column is usable;
    // otherwise the view's own order holds. In view 2 the roots, with ReplyToID 0, come before the
    // replies, so reply is last although it is the newest.
    const std::vector<Case> cases = {
        {"", "", false, 1, {reply, b, a}},                        // linear: newest first
        {"KDXTMessages", "DateCreated", true, 1, {a, b, reply}},  // so true: ascending
        {"kdxtmessages", "subject", false, 1, {reply, a, b}},     // so false: descending
        {"KDXTFolders", "Title", true, 1, {reply, b, a}},         // another list's sort
        {"KDXTMessages", "Nope; DROP TABLE KDXTUsers", true, 1, {reply, b, a}},
        {"", "", false, 2, {b, a, reply}},  // threaded: by parent
        {"KDXTMessages", "Subject", true, 2, {b, a, reply}},
        {"KDXTFolders", "Title", false, 4, {a, b, reply}},  // ReplyToID alone
    };
    for (const Case& c : cases) {
        auto ids = Ids(cMessagesBL::GetMessageList(admin.user(), admin.conn(), f, false, c.st, c.sb,
                                                   c.so, false, "", c.view));
        // Without a usable sort, view 4 orders by ReplyToID alone, so a and b, both with 0, may
        // come either way round. The first two entries of both vectors are sorted, while reply
        // must still be third.
        if (c.view == 4) std::sort(ids.begin(), ids.begin() + 2);  // roots: any order
        std::vector<int32_t> expected = c.expected;
        if (c.view == 4) std::sort(expected.begin(), expected.begin() + 2);
        EXPECT_EQ(ids, expected) << c.st << " " << c.sb << " " << c.view;
    }
    // One sort column above carried a DROP TABLE text. It must give way to the default order and
    // not run as SQL: this count can be read only while the table still exists.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM KDXTUsers"), 2);
    // With the flag before the search text set to true, the list holds none of these three
    // messages.
    EXPECT_TRUE(Ids(cMessagesBL::GetMessageList(admin.user(), admin.conn(), f, false, "", "", false,
                                                true, "", 1))
                    .empty());

    // Approved only, as on the forum page (a new request: one request reads one state).
    db.Exec("UPDATE KDXTMessages SET Approved=0 WHERE ID=" + std::to_string(b));
    RequestFor later(db, "Admin");
    // One of the three messages is now unapproved. With the fourth argument true the count leaves
    // it out and gives 2, with false it gives 3.
    EXPECT_EQ(cMessagesBL::CountMessages(later.user(), later.conn(), f, true, "", "", false, false,
                                         "", 1),
              2);
    EXPECT_EQ(cMessagesBL::CountMessages(later.user(), later.conn(), f, false, "", "", false, false,
                                         "", 1),
              3);
}

// Each folder gets one unapproved and one approved message, and the moderators' group holds code
// 128 on two of the three folders. A queue that ignored the folder or the approval would return
// too many ids.
TEST_F(ListsTest, ModerationQueueCoversTheModeratedFoldersOnly) {
    const int32_t f5 = NewFolder(kRoot, "five");
    const int32_t f7 = NewFolder(kRoot, "seven");
    const int32_t f9 = NewFolder(kRoot, "nine");
    std::vector<int32_t> waiting;
    for (int32_t f : {f5, f7, f9}) {
        const int32_t id = Post(f, "waiting");
        db.Exec("UPDATE KDXTMessages SET Approved=0 WHERE ID=" + std::to_string(id));
        waiting.push_back(id);
        Post(f, "approved");
    }
    AddMember("mod", {"Mods"});
    AddMember("carol", {"KELDRIX Users"});
    Grant("Mods", f5, 128);
    Grant("Mods", f7, 128);
    // Sorts the ids, because the queue's default order is not tested here. The waiting vector is
    // filled in posting order and ids rise with each post, so it is already sorted for the
    // comparison.
    auto queue = [&](const char* login) {
        RequestFor r(db, login);
        auto ids = Ids(cMessagesBL::GetUnapprovedMessages(r.user(), r.conn(), "", "", false));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(queue("mod"), (std::vector<int32_t>{waiting[0], waiting[1]}));
    EXPECT_EQ(queue("Admin"), waiting);
    // A member who moderates none of the folders gets an empty queue, not a refusal.
    EXPECT_EQ(queue("carol"), std::vector<int32_t>{});

    // The queue's flag sorts like every other list: true is descending.
    RequestFor admin(db, "Admin");
    // True gives the highest id first here, whereas GetMessageList in the order test sorts
    // ascending when its flag is true. The two flags cannot be passed on from one call to the
    // other unchanged.
    EXPECT_EQ(Ids(cMessagesBL::GetUnapprovedMessages(admin.user(), admin.conn(), "KDXTMessages",
                                                     "ID", true)),
              (std::vector<int32_t>{waiting[2], waiting[1], waiting[0]}));
}

// Runs on rows built in memory, so it needs neither the fixture nor a database. The walk goes
// depth first, a message before its replies and a whole thread before the next root: here A, A1,
// A11, A2, B.
TEST(ThreadNavigation, WalksRootRepliesThenNextRoot) {
    // Root A (replies A1, A2 in that order, A1 with reply A11) and root B, rows grouped by
    // ReplyToID as the threaded list gives them.
    const int32_t A = 10, B = 20, A1 = 11, A2 = 12, A11 = 13;
    // A row is an id and the id it replies to, 0 for a root. The rows are not in walk order, so
    // the functions must find the replies themselves, taking siblings in row order: A1 before A2.
    const std::vector<cMessagesBL::ThreadRow> rows = {{A, 0}, {B, 0}, {A1, A}, {A2, A}, {A11, A1}};
    struct Case {
        int32_t id;
        int32_t next;
        int32_t previous;
    };
    // The columns are id, next and previous, and 0 means that there is no neighbour. From A11 the
    // walk climbs back to A2, the sibling of its parent, and from A2 it goes on to root B. 99 is
    // not in the rows and gives 0 both ways.
    const Case cases[] = {
        {A, A1, 0}, {A1, A11, A}, {A11, A2, A1}, {A2, B, A11}, {B, 0, A2}, {99, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cMessagesBL::FindNextInThread(rows, c.id), c.next) << c.id;
        EXPECT_EQ(cMessagesBL::FindPreviousInThread(rows, c.id), c.previous) << c.id;
    }
    // A reply whose root is not listed is never reached; a cycle ends the walk.
    const std::vector<cMessagesBL::ThreadRow> orphan = {{A, 0}, {A11, A1}};
    // A1 is missing, so A11 cannot be reached from A and gets 0 in both directions, although it
    // has a row itself.
    EXPECT_EQ(cMessagesBL::FindNextInThread(orphan, A11), 0);
    EXPECT_EQ(cMessagesBL::FindPreviousInThread(orphan, A11), 0);
    // A is listed a second time as a reply to itself. Looking for 99, which is absent, forces the
    // walk to its end, so the call returns only if the repeated A does not send it down the same
    // branch again.
    const std::vector<cMessagesBL::ThreadRow> cycle = {{A, 0}, {A, A}, {B, A}};
    EXPECT_EQ(cMessagesBL::FindNextInThread(cycle, B), 0);
    EXPECT_EQ(cMessagesBL::FindPreviousInThread(cycle, 99), 0);
}

// With the dates set below, the forum page lists newer, middle, older, and the administration page
// puts the unapproved message in front. Next therefore leads to an older message and previous to a
// newer one.
TEST_F(ListsTest, PreviousAndNextFollowThePagesList) {
    const int32_t f = NewFolder(kRoot, "nav");
    const int32_t older = Post(f, "older");
    const int32_t middle = Post(f, "middle");
    const int32_t newer = Post(f, "newer");
    const int32_t waiting = Post(f, "waiting");
    Dated(older, "2024-01-01 00:00:00");
    Dated(middle, "2024-01-02 00:00:00");
    Dated(newer, "2024-01-03 00:00:00");
    Dated(waiting, "2024-01-04 00:00:00");
    db.Exec("UPDATE KDXTMessages SET Approved=0 WHERE ID=" + std::to_string(waiting));
    struct Case {
        const char* page;
        int32_t id;
        bool next;
        int32_t expected;
    };
    const Case cases[] = {
        {kForumPage, newer, false, 0},      // first of the list
        {kForumPage, newer, true, middle},  // next is the older neighbour
        {kForumPage, older, true, 0},       // last of the list
        {kForumPage, older, false, middle},
        {kForumPage, waiting, true, 0},       // not listed on the forum page
        {kAdminPage, newer, false, waiting},  // listed on the administration page
    };
    for (const Case& c : cases) {
        RequestFor r(db, "Admin", c.page);
        // GetAdjacentMessageID has no view argument and takes the view from the request's user, so
        // it has to be set before the call.
        r.ctx().User().SetMessageViewType(1);
        EXPECT_EQ(cMessagesBL::GetAdjacentMessageID(r.ctx(), f, c.id, c.next), c.expected)
            << c.page << " " << c.id << " " << c.next;
    }
    // Threaded: a reply follows its root.
    const int32_t reply = Post(f, "reply", older);
    RequestFor r(db, "Admin", kForumPage);
    r.ctx().User().SetMessageViewType(2);
    EXPECT_EQ(cMessagesBL::GetAdjacentMessageID(r.ctx(), f, older, true), reply);
    EXPECT_EQ(cMessagesBL::GetAdjacentMessageID(r.ctx(), f, reply, false), older);
}

// A folder whose list order has every trap the paged and keyed reads must keep: equal dates
// (ordered by id), a message without a date, nested replies, an unapproved root whose
// approved reply the forum page never reaches, and an unapproved reply.
class PagedListsTest : public ListsTest {
  protected:
    int32_t f = 0;
    // The id of c, whose date SetUp clears. One test gives the date back to compare both states.
    int32_t undated = 0;
    // The ids in posting order, so all[1] is b.
    std::vector<int32_t> all;
    void SetUp() override {
        f = NewFolder(kRoot, "paged");
        // Posts one message, dates it and records its id. The order of these calls fixes the ids,
        // which decide between equal dates such as those of a and b.
        auto post = [&](const char* subject, const char* when, int32_t replyTo = 0) {
            const int32_t id = Post(f, subject, replyTo);
            Dated(id, when);
            all.push_back(id);
            return id;
        };
        const int32_t a = post("a", "2024-01-05 00:00:00");
        const int32_t b = post("b", "2024-01-05 00:00:00");  // same date as a
        const int32_t c = post("c", "2024-01-03 00:00:00");
        const int32_t d = post("d", "2024-01-07 00:00:00");
        post("e", "2024-01-01 00:00:00");
        const int32_t a1 = post("a1", "2024-01-06 00:00:00", a);
        post("a2", "2024-01-08 00:00:00", a);
        // This reply and the next share a date, so the tie is also tested between siblings inside
        // a thread and not just between roots.
        post("a11", "2024-01-09 00:00:00", a1);
        post("a12", "2024-01-09 00:00:00", a1);
        post("c1", "2024-01-04 00:00:00", c);
        const int32_t d1 = post("d1", "2024-01-08 00:00:00", d);
        post("d11", "2024-01-10 00:00:00", d1);
        const int32_t b1 = post("b1", "2024-01-06 00:00:00", b);
        // With d hidden on the forum page, its approved replies d1 and d11 stay in the linear list
        // but belong to no listed thread. The opposite case is b1, a hidden reply below a listed
        // root.
        db.Exec("UPDATE KDXTMessages SET Approved=0 WHERE ID IN (" + std::to_string(d) + ", " +
                std::to_string(b1) + ")");
        undated = c;
        // Cleared in a separate statement, because Dated puts its text between quotes and so
        // cannot write NULL.
        db.Exec("UPDATE KDXTMessages SET DateCreated=NULL WHERE ID=" + std::to_string(c));
    }
};

// A page read from the database is exactly the window of the whole list: the linear view
// cuts rows, the threaded views cut threads (whole, with every listed reply).
TEST_F(PagedListsTest, APageIsTheWindowOfTheWholeList) {
    for (const char* page : {kForumPage, kAdminPage}) {
        RequestFor r(db, "Admin", page);
        const bool approved = std::string(page) == kForumPage;
        for (int32_t view : {1, 4}) {
            for (const auto& [st, sb, so] :
                 {std::tuple{"", "", false}, std::tuple{"KDXTMessages", "Subject", true},
                  std::tuple{"KDXTFolders", "Title", false}}) {
                SCOPED_TRACE(std::string(page) + " view " + std::to_string(view) + " " + sb);
                // The whole list is the reference for what follows. If it were empty, the
                // comparisons could pass without testing anything, so the test stops there.
                auto whole = Ids(cMessagesBL::GetMessageList(r.user(), r.conn(), f, approved, st,
                                                             sb, so, false, "", view));
                ASSERT_FALSE(whole.empty());
                EXPECT_EQ(cMessagesBL::CountMessages(r.user(), r.conn(), f, approved, st, sb, so,
                                                     false, "", view),
                          static_cast<int32_t>(whole.size()));
                // The threads of the whole list: each root and the replies that follow it
                // in a walk (the rows that the page builders reach).
                std::vector<int32_t> roots;
                // Reads the roots straight from the table under the same approval filter as the
                // list. The vector is used for its size, to count threads and to limit the window.
                for (auto& row : db.Rows("SELECT ID FROM KDXTMessages WHERE ReplyToID=0 AND "
                                         "FolderID=" +
                                         std::to_string(f) + (approved ? " AND Approved<>0" : "")))
                    roots.push_back(static_cast<int32_t>(row[0].AsLong()));
                // CountMessages counts messages in both views, while CountListedRows counts the
                // units a page is cut from: rows in view 1, roots in view 4. On the forum page
                // that is 11 against 4.
                const int32_t listed = cMessagesBL::CountListedRows(r.user(), r.conn(), f, approved,
                                                                    st, sb, so, false, "", view);
                EXPECT_EQ(listed, view == 1 ? static_cast<int32_t>(whole.size())
                                            : static_cast<int32_t>(roots.size()));
                // The first position is 1-based, and rows 0 means up to the end. First 2 with rows
                // 3 is the window of positions 2 to 4, index 1 to 3 in the whole list.
                for (int32_t first : {1, 2, 4}) {
                    for (int32_t rows : {1, 3, 0}) {
                        auto got =
                            Ids(cMessagesBL::GetMessagePage(r.user(), r.conn(), f, approved, st, sb,
                                                            so, false, "", view, first, rows));
                        std::vector<int32_t> want;
                        if (view == 1) {
                            for (size_t i = first - 1;
                                 i < whole.size() && (rows <= 0 || i < size_t(first - 1 + rows));
                                 ++i)
                                want.push_back(whole[i]);
                        } else {
                            // The roots come first in the whole list; the page keeps those of
                            // its window and every reply below them.
                            std::vector<int32_t> pageRoots(
                                whole.begin() + std::min<size_t>(first - 1, roots.size()),
                                whole.begin() +
                                    (rows <= 0 ? roots.size()
                                               : std::min<size_t>(first - 1 + rows, roots.size())));
                            // Both ends of the window above are limited to the number of roots. On
                            // the forum page with its 4 roots, first 4 and rows 3 give the offsets
                            // 3 and min(6, 4) = 4, so one thread is kept.
                            std::set<int32_t> keep(pageRoots.begin(), pageRoots.end());
                            // The whole list was reduced to ids, so a parent has to be looked up
                            // in the table.
                            auto parentOf = [&](int32_t id) {
                                return static_cast<int32_t>(
                                    db.Value("SELECT ReplyToID FROM KDXTMessages WHERE ID=" +
                                             std::to_string(id))
                                        .AsLong());
                            };
                            // Adds replies until a pass finds nothing new, so it does not depend
                            // on the depth of a thread or on the order of the rows. A reply whose
                            // parent is not kept stays out, which is how d1 and d11 drop out of
                            // the forum page's threads.
                            for (bool grew = true; grew;) {
                                grew = false;
                                for (int32_t id : whole)
                                    if (!keep.count(id) && keep.count(parentOf(id)))
                                        grew = keep.insert(id).second;
                            }
                            // Collects the kept ids in the order of the whole list, since a page
                            // must keep that order and not the order of a walk.
                            for (int32_t id : whole)
                                if (keep.count(id)) want.push_back(id);
                        }
                        EXPECT_EQ(got, want) << "first " << first << " rows " << rows;
                    }
                }
            }
        }
    }
}

// The keyed neighbours are those of the walk over the whole list, for every message, in
// both views, on both pages, under another order, with and without an undated row.
TEST_F(PagedListsTest, KeyedNeighboursAreThoseOfTheWholeList) {
    all.push_back(99999);  // no such message
    // The undated round must come first: Dated writes the date of c for good, and SetUp does not
    // run again between the rounds.
    for (bool dated : {false, true}) {
        if (dated) Dated(undated, "2024-01-03 00:00:00");
        for (const char* page : {kForumPage, kAdminPage}) {
            for (int32_t view : {1, 2}) {
                // The second query asks for ascending subjects, so the neighbours must follow the
                // request's sort and not a fixed date order.
                for (const char* query : {"", "st=KDXTMessages&sb=Subject&so=True"}) {
                    RequestFor r(db, "Admin", page);
                    // The query goes in before Initialize and the view is set after Load, so that
                    // the context holds this round's sort and view when the neighbours are asked
                    // for.
                    r.scripting().SetQuery(query);
                    ASSERT_TRUE(r.ctx().Initialize());
                    r.ctx().User().Load(r.conn(), "Admin");
                    r.ctx().User().SetMessageViewType(view);
                    std::vector<cMessagesBL::ThreadRow> rows;
                    // Takes its sort from the context, so that the reference list and
                    // GetAdjacentMessageID answer the same request.
                    auto list = cMessagesBL::GetMessageList(
                        r.user(), r.conn(), f, std::string(page) == kForumPage, r.ctx().SortTable(),
                        r.ctx().SortBy(), r.ctx().SortOrder(), false, "", view);
                    for (; list && !list->EOF(); list->MoveNext())
                        rows.push_back({static_cast<int32_t>(list->Value("ID").AsLong()),
                                        static_cast<int32_t>(list->Value("ReplyToID").AsLong())});
                    for (int32_t id : all) {
                        for (bool next : {false, true}) {
                            // In view 1 the reference neighbour comes from the flat list, in view
                            // 2 from the walk through the threads over the same rows. Messages the
                            // page does not list, such as d on the forum page, are compared too.
                            const int32_t want =
                                view == 1 ? cMessagesBL::GetAdjacentMessageInList(rows, id, next)
                                : next    ? cMessagesBL::FindNextInThread(rows, id)
                                          : cMessagesBL::FindPreviousInThread(rows, id);
                            EXPECT_EQ(cMessagesBL::GetAdjacentMessageID(r.ctx(), f, id, next), want)
                                << page << " view " << view << " " << query << " id " << id
                                << (next ? " next" : " previous") << (dated ? "" : " undated");
                        }
                    }
                }
            }
        }
    }
}

// The linear page cut on the index holds, column for column, the rows of the same window of
// the whole list read in one statement: on every order, page window, with or without the
// first attachment's column, and read from the far end of a known count.
TEST_F(PagedListsTest, ALinearPageHoldsTheWholeListsRowsColumnForColumn) {
    // Gives b an attachment by a row alone, without a file on disk, because the test reads just
    // the stored name.
    db.Exec("INSERT INTO KDXTFilesAttachment (MessageID, FileName, PathToFile) VALUES (" +
            std::to_string(all[1]) + ", 'a.txt', 'stored-a.txt')");
    // Every column of every row, as text, in the recordset's column order.
    auto rowsOf = [](std::unique_ptr<ado::Recordset> rs) {
        // Writes a column as name=value, so that a changed order, name or number of columns shows
        // as well as a changed value. Null becomes <null> to keep it apart from an empty text.
        std::vector<std::vector<std::string>> rows;
        for (; rs && !rs->EOF(); rs->MoveNext()) {
            std::vector<std::string> row;
            for (size_t i = 0; i < rs->FieldCount(); ++i)
                row.push_back(rs->FieldAt(i)->Name() + "=" +
                              (rs->FieldAt(i)->Value().IsNull()
                                   ? std::string("<null>")
                                   : rs->FieldAt(i)->Value().AsString()));
            rows.push_back(std::move(row));
        }
        return rows;
    };
    for (const char* page : {kForumPage, kAdminPage}) {
        RequestFor r(db, "Admin", page);
        const bool approved = std::string(page) == kForumPage;
        for (const auto& [st, sb, so] :
             {std::tuple{"", "", false}, std::tuple{"KDXTMessages", "DateCreated", true},
              std::tuple{"KDXTMessages", "Subject", false}, std::tuple{"KDXTMessages", "ID", true},
              std::tuple{"KDXTFolders", "Title", false}}) {
            const auto whole = rowsOf(cMessagesBL::GetMessageList(r.user(), r.conn(), f, approved,
                                                                  st, sb, so, false, "", 1));
            ASSERT_FALSE(whole.empty());
            // The windows reach both ends. On the forum page with 11 rows, first 9 with rows 4 is
            // cut short to three rows, and first 12 is past the end, while on the administration
            // page it still holds rows 12 and 13. First 40 is past the end on both and must give
            // no rows.
            for (const auto& [first, rows] :
                 {std::pair{1, 3}, std::pair{2, 2}, std::pair{4, 0}, std::pair{6, 5},
                  std::pair{9, 4}, std::pair{12, 3}, std::pair{14, 2}, std::pair{40, 3}}) {
                SCOPED_TRACE(std::string(page) + " " + sb + " first " + std::to_string(first) +
                             " rows " + std::to_string(rows));
                std::vector<std::vector<std::string>> want;
                for (size_t i = first - 1;
                     i < whole.size() && (rows <= 0 || i < size_t(first - 1 + rows)); ++i)
                    want.push_back(whole[i]);
                EXPECT_EQ(rowsOf(cMessagesBL::GetMessagePage(r.user(), r.conn(), f, approved, st,
                                                             sb, so, false, "", 1, first, rows)),
                          want);
                // Given the count, a window past the middle is cut from the far end: the same
                // rows. Without bodies, only Message is left out.
                cMessagesBL::PageRead counted;
                // The count is that of the list under the same filter, 11 or 13 here. It may
                // change where the read starts, but not which rows come back or their order.
                counted.listedRows = static_cast<int32_t>(whole.size());
                EXPECT_EQ(
                    rowsOf(cMessagesBL::GetMessagePage(r.user(), r.conn(), f, approved, st, sb, so,
                                                       false, "", 1, first, rows, counted)),
                    want);
                // The count stays set, so this read combines both options.
                counted.withBodies = false;
                auto thin = want;
                // The Message column stays in its place with a null value, so the columns after it
                // do not shift.
                for (auto& row : thin)
                    for (auto& column : row)
                        if (column.starts_with("Message=")) column = "Message=<null>";
                EXPECT_EQ(
                    rowsOf(cMessagesBL::GetMessagePage(r.user(), r.conn(), f, approved, st, sb, so,
                                                       false, "", 1, first, rows, counted)),
                    thin);
                // With true as the last argument the rows gain the first attachment's column,
                // placed after the others.
                auto withFile = rowsOf(cMessagesBL::GetMessagePage(
                    r.user(), r.conn(), f, approved, st, sb, so, false, "", 1, first, rows, true));
                // The sizes are asserted first because the loop uses one index for both vectors.
                ASSERT_EQ(withFile.size(), want.size());
                for (size_t i = 0; i < want.size(); ++i) {
                    std::vector<std::string> head(withFile[i].begin(), withFile[i].end() - 1);
                    EXPECT_EQ(head, want[i]);
                    // ID is the first column, so its text picks out the row of b. The added column
                    // must hold the stored name there and null in the other rows.
                    const bool hasFile = want[i][0] == "ID=" + std::to_string(all[1]);
                    EXPECT_EQ(withFile[i].back(), std::string(cMessagesBL::kFirstFileColumn) + "=" +
                                                      (hasFile ? "stored-a.txt" : "<null>"));
                }
            }
        }
    }
}

}  // namespace
}  // namespace kdx::test
