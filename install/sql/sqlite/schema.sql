-- The forum database: twelve tables and two views, and the folders' message counts.
--
-- Texts compare ignoring case (COLLATE NOCASE), as the forum's queries expect of every engine.
-- Flags are integers (0 false, 1 true); dates are 'yyyy-mm-dd hh:nn:ss' texts. A bounded
-- text is VARCHAR(n): its writers cut longer values to n characters. A column written uncut
-- gets a generous bound. Long texts are TEXT.
--
-- Rights rows, memberships and subscriptions carry no key: the same row may be stored twice,
-- and every check and list is written to bear that.

-- Pages, fragments, settings and the two id counters. Rows with System 0 are cached per
-- request; others are read by name only.
CREATE TABLE KDXTConfigs (
    Name VARCHAR(100) NOT NULL COLLATE NOCASE PRIMARY KEY,
    Body TEXT COLLATE NOCASE,
    TokenType INTEGER DEFAULT 0,
    Description VARCHAR(255) COLLATE NOCASE,
    System INTEGER DEFAULT 0
);

-- The folder tree (ParentID 0 for the root) and the layout rows of the special pages
-- (a negative ParentID: the page's key).
CREATE TABLE KDXTFolders (
    ID INTEGER NOT NULL PRIMARY KEY,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Title VARCHAR(255) COLLATE NOCASE,
    Description VARCHAR(255) COLLATE NOCASE,
    DateCreated DATETIME,
    MaxMsgAge INTEGER DEFAULT 0,
    MsgPerPage INTEGER DEFAULT 0,
    Header TEXT COLLATE NOCASE,
    BodyFolder TEXT COLLATE NOCASE,
    BodyMessage TEXT COLLATE NOCASE,
    Footer TEXT COLLATE NOCASE,
    Approved INTEGER DEFAULT 0,
    System INTEGER DEFAULT 0,
    Reserved SMALLINT DEFAULT 0
);
CREATE INDEX KDXIFoldersParentID ON KDXTFolders (ParentID);

CREATE TABLE KDXTMessages (
    ID INTEGER NOT NULL PRIMARY KEY,
    FolderID INTEGER NOT NULL DEFAULT 0,
    ReplyToID INTEGER NOT NULL DEFAULT 0,
    Subject VARCHAR(255) COLLATE NOCASE,
    Message TEXT COLLATE NOCASE,
    DateCreated DATETIME,
    UserID VARCHAR(50) COLLATE NOCASE,
    UserName VARCHAR(100) COLLATE NOCASE,
    UserEmail VARCHAR(255) COLLATE NOCASE,
    Approved INTEGER DEFAULT 0,
    System INTEGER DEFAULT 0,
    Reserved SMALLINT DEFAULT 0
);
-- A folder's page reads its newest messages (or threads) in index order and counts them from
-- the index alone; a thread is read through ReplyToID.
CREATE INDEX KDXIMessagesFolderID ON KDXTMessages (FolderID, DateCreated, ID, Approved);
CREATE INDEX KDXIMessagesThreads ON KDXTMessages (FolderID, ReplyToID, DateCreated, ID, Approved);
CREATE INDEX KDXIMessagesReplyToID ON KDXTMessages (ReplyToID);

-- How many messages each folder holds, kept by the triggers of KDXTMessages (at the end): all,
-- the approved, the threads (ReplyToID 0) and the approved threads. A folder's paging bar
-- reads its count here instead of counting the folder's rows. A folder gets its row with its
-- first message; a row of a folder without messages holds zeros.
CREATE TABLE KDXTFolderCounts (
    FolderID INTEGER NOT NULL PRIMARY KEY,
    Messages INTEGER NOT NULL DEFAULT 0,
    ApprovedMessages INTEGER NOT NULL DEFAULT 0,
    Threads INTEGER NOT NULL DEFAULT 0,
    ApprovedThreads INTEGER NOT NULL DEFAULT 0
);

-- Threads moved out by the archiving: the columns of KDXTMessages.
CREATE TABLE KDXTArchiveMessages (
    ID INTEGER NOT NULL PRIMARY KEY,
    FolderID INTEGER NOT NULL DEFAULT 0,
    ReplyToID INTEGER NOT NULL DEFAULT 0,
    Subject VARCHAR(255) COLLATE NOCASE,
    Message TEXT COLLATE NOCASE,
    DateCreated DATETIME,
    UserID VARCHAR(50) COLLATE NOCASE,
    UserName VARCHAR(100) COLLATE NOCASE,
    UserEmail VARCHAR(255) COLLATE NOCASE,
    Approved INTEGER DEFAULT 0,
    System INTEGER DEFAULT 0,
    Reserved SMALLINT DEFAULT 0
);

-- Members. Password holds a salted hash; LoginProof the digest of the current login proof;
-- ReminderPassword the hash of a mailed password not yet used (the old one works until then);
-- ReminderTimes the times (seconds since the epoch) of the reminders of the last hour.
CREATE TABLE KDXTUsers (
    LoginName VARCHAR(50) NOT NULL COLLATE NOCASE PRIMARY KEY,
    FirstName VARCHAR(50) COLLATE NOCASE,
    LastName VARCHAR(50) COLLATE NOCASE,
    EMail VARCHAR(255) COLLATE NOCASE,
    Password VARCHAR(255) COLLATE NOCASE,
    DateCreated DATETIME,
    LastVisit DATETIME,
    LastVisitAdmin DATETIME,
    PreferedView SMALLINT DEFAULT 1,
    Approved INTEGER DEFAULT 0,
    System INTEGER DEFAULT 0,
    LoginProof VARCHAR(64) COLLATE NOCASE,
    ReminderPassword VARCHAR(255) COLLATE NOCASE,
    ReminderTimes VARCHAR(255) COLLATE NOCASE
);

CREATE TABLE KDXTGroups (
    ID VARCHAR(50) NOT NULL COLLATE NOCASE PRIMARY KEY,
    Description VARCHAR(255) COLLATE NOCASE,
    System INTEGER DEFAULT 0
);

CREATE TABLE KDXTGroupMembers (
    GroupID VARCHAR(50) NOT NULL COLLATE NOCASE,
    UserID VARCHAR(50) NOT NULL COLLATE NOCASE
);
CREATE INDEX KDXIGroupMembersUserID ON KDXTGroupMembers (UserID, GroupID);
CREATE INDEX KDXIGroupMembersGroupID ON KDXTGroupMembers (GroupID);

-- One right (Permission) of one group on one folder per row.
CREATE TABLE KDXTFolderAccess (
    FolderID INTEGER NOT NULL,
    GroupName VARCHAR(255) NOT NULL COLLATE NOCASE,
    IsExternalGroup INTEGER DEFAULT 0,
    SourceDS VARCHAR(255) COLLATE NOCASE,
    Permission INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX KDXIFolderAccessFolder ON KDXTFolderAccess (FolderID, GroupName, Permission);
CREATE INDEX KDXIFolderAccessGroup ON KDXTFolderAccess (GroupName, Permission);

-- Forbidden words and their replacements.
CREATE TABLE KDXTFilters (
    Word VARCHAR(255) NOT NULL COLLATE NOCASE PRIMARY KEY,
    ReplaceWith VARCHAR(255) COLLATE NOCASE
);

-- Which tokens may stand in which layout part (Context: 1 Header, 2 BodyFolder,
-- 4 BodyMessage, 8 Footer).
CREATE TABLE KDXTTokenRules (
    Parent VARCHAR(100) NOT NULL COLLATE NOCASE,
    Child VARCHAR(100) NOT NULL COLLATE NOCASE,
    Context INTEGER DEFAULT 0
);
CREATE INDEX KDXITokenRulesParent ON KDXTTokenRules (Parent, Child);

-- Files attached to messages, kept in the forum's upload directory. FileName is the name the
-- file was uploaded with (PathToFile the name it is stored under).
CREATE TABLE KDXTFilesAttachment (
    MessageID INTEGER NOT NULL,
    IsBlobFile INTEGER DEFAULT 0,
    PathToFile VARCHAR(255) COLLATE NOCASE,
    FileName VARCHAR(255) COLLATE NOCASE
);
CREATE INDEX KDXIFilesAttachmentMessageID ON KDXTFilesAttachment (MessageID);

-- E-mail subscriptions to the replies of a message.
CREATE TABLE KDXTEmailNotifications (
    UserID VARCHAR(50) COLLATE NOCASE,
    MessageID INTEGER NOT NULL,
    UserEmail VARCHAR(255) COLLATE NOCASE
);
CREATE INDEX KDXIEmailNotificationsMessageID ON KDXTEmailNotifications (MessageID);

-- The folders of the tree (the layout rows of the special pages stand outside it), with every
-- column of KDXTFolders. Updatable: the triggers below write through to KDXTFolders.
CREATE VIEW KDXQFolders AS
    SELECT ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header,
           BodyFolder, BodyMessage, Footer, Approved, System, Reserved
    FROM KDXTFolders
    WHERE ParentID >= 0;

CREATE TRIGGER KDXQFoldersUpdate INSTEAD OF UPDATE ON KDXQFolders
BEGIN
    UPDATE KDXTFolders SET
        ID = NEW.ID, ParentID = NEW.ParentID, Title = NEW.Title,
        Description = NEW.Description, DateCreated = NEW.DateCreated,
        MaxMsgAge = NEW.MaxMsgAge, MsgPerPage = NEW.MsgPerPage, Header = NEW.Header,
        BodyFolder = NEW.BodyFolder, BodyMessage = NEW.BodyMessage, Footer = NEW.Footer,
        Approved = NEW.Approved, System = NEW.System, Reserved = NEW.Reserved
    WHERE ID = OLD.ID;
END;

CREATE TRIGGER KDXQFoldersInsert INSTEAD OF INSERT ON KDXQFolders
BEGIN
    INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge,
                             MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved,
                             System, Reserved)
    VALUES (NEW.ID, COALESCE(NEW.ParentID, 0), NEW.Title, NEW.Description, NEW.DateCreated,
            COALESCE(NEW.MaxMsgAge, 0), COALESCE(NEW.MsgPerPage, 0), NEW.Header,
            NEW.BodyFolder, NEW.BodyMessage, NEW.Footer, COALESCE(NEW.Approved, 0),
            COALESCE(NEW.System, 0), COALESCE(NEW.Reserved, 0));
END;

CREATE TRIGGER KDXQFoldersDelete INSTEAD OF DELETE ON KDXQFolders
BEGIN
    DELETE FROM KDXTFolders WHERE ID = OLD.ID;
END;

CREATE VIEW KDXQMessages AS
    SELECT ID, FolderID, ReplyToID, Subject, Message, DateCreated, UserID, UserName,
           UserEmail, Approved, System, Reserved
    FROM KDXTMessages;

-- Every change of a cached page, fragment or layout (a row with System 0, a whole-page row
-- "[page_...]", a folder row) moves the counter row "[changecounter]" to a new random value,
-- whoever makes it (a page, another host, a script on the file): the hosts compare it on each
-- request with the value their cached copy was read at. Random values never come back, so a
-- database restored or made again in the same place is never taken for another state.
CREATE TRIGGER KDXTConfigsInserted AFTER INSERT ON KDXTConfigs
WHEN COALESCE(NEW.System, 0) = 0 OR lower(substr(NEW.Name, 1, 6)) = '[page_'
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8)))
    WHERE Name = '[changecounter]';
END;
CREATE TRIGGER KDXTConfigsUpdated AFTER UPDATE ON KDXTConfigs
WHEN COALESCE(OLD.System, 0) = 0 OR COALESCE(NEW.System, 0) = 0
    OR lower(substr(OLD.Name, 1, 6)) = '[page_' OR lower(substr(NEW.Name, 1, 6)) = '[page_'
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8)))
    WHERE Name = '[changecounter]';
END;
CREATE TRIGGER KDXTConfigsDeleted AFTER DELETE ON KDXTConfigs
WHEN COALESCE(OLD.System, 0) = 0 OR lower(substr(OLD.Name, 1, 6)) = '[page_'
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8)))
    WHERE Name = '[changecounter]';
END;
CREATE TRIGGER KDXTFoldersInserted AFTER INSERT ON KDXTFolders
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8)))
    WHERE Name = '[changecounter]';
END;
CREATE TRIGGER KDXTFoldersUpdated AFTER UPDATE ON KDXTFolders
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8)))
    WHERE Name = '[changecounter]';
END;
CREATE TRIGGER KDXTFoldersDeleted AFTER DELETE ON KDXTFolders
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8)))
    WHERE Name = '[changecounter]';
END;

-- Every change of any row moves the counter row "[datacounter]" to a new random value, whoever
-- makes it: a host serves a page it kept for visitors only while the counter stands where it
-- was when the page was made. Random values never come back, so a database replaced under the
-- same name (a restored file, a new forum in an old place) is never taken for the old one.
CREATE TRIGGER KDXTConfigsChangedInserted AFTER INSERT ON KDXTConfigs
WHEN NEW.Name <> '[datacounter]'
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTConfigsChangedUpdated AFTER UPDATE ON KDXTConfigs
WHEN NEW.Name <> '[datacounter]'
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTConfigsChangedDeleted AFTER DELETE ON KDXTConfigs
WHEN OLD.Name <> '[datacounter]'
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFoldersChangedInserted AFTER INSERT ON KDXTFolders
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFoldersChangedUpdated AFTER UPDATE ON KDXTFolders
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFoldersChangedDeleted AFTER DELETE ON KDXTFolders
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTMessagesChangedInserted AFTER INSERT ON KDXTMessages
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTMessagesChangedUpdated AFTER UPDATE ON KDXTMessages
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTMessagesChangedDeleted AFTER DELETE ON KDXTMessages
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTArchiveMessagesChangedInserted AFTER INSERT ON KDXTArchiveMessages
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTArchiveMessagesChangedUpdated AFTER UPDATE ON KDXTArchiveMessages
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTArchiveMessagesChangedDeleted AFTER DELETE ON KDXTArchiveMessages
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTUsersChangedInserted AFTER INSERT ON KDXTUsers
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTUsersChangedUpdated AFTER UPDATE ON KDXTUsers
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTUsersChangedDeleted AFTER DELETE ON KDXTUsers
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTGroupsChangedInserted AFTER INSERT ON KDXTGroups
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTGroupsChangedUpdated AFTER UPDATE ON KDXTGroups
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTGroupsChangedDeleted AFTER DELETE ON KDXTGroups
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTGroupMembersChangedInserted AFTER INSERT ON KDXTGroupMembers
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTGroupMembersChangedUpdated AFTER UPDATE ON KDXTGroupMembers
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTGroupMembersChangedDeleted AFTER DELETE ON KDXTGroupMembers
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFolderAccessChangedInserted AFTER INSERT ON KDXTFolderAccess
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFolderAccessChangedUpdated AFTER UPDATE ON KDXTFolderAccess
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFolderAccessChangedDeleted AFTER DELETE ON KDXTFolderAccess
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFiltersChangedInserted AFTER INSERT ON KDXTFilters
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFiltersChangedUpdated AFTER UPDATE ON KDXTFilters
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFiltersChangedDeleted AFTER DELETE ON KDXTFilters
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTTokenRulesChangedInserted AFTER INSERT ON KDXTTokenRules
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTTokenRulesChangedUpdated AFTER UPDATE ON KDXTTokenRules
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTTokenRulesChangedDeleted AFTER DELETE ON KDXTTokenRules
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFilesAttachmentChangedInserted AFTER INSERT ON KDXTFilesAttachment
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFilesAttachmentChangedUpdated AFTER UPDATE ON KDXTFilesAttachment
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTFilesAttachmentChangedDeleted AFTER DELETE ON KDXTFilesAttachment
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTEmailNotificationsChangedInserted AFTER INSERT ON KDXTEmailNotifications
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTEmailNotificationsChangedUpdated AFTER UPDATE ON KDXTEmailNotifications
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;
CREATE TRIGGER KDXTEmailNotificationsChangedDeleted AFTER DELETE ON KDXTEmailNotifications
BEGIN
    UPDATE KDXTConfigs SET Body = lower(hex(randomblob(8))) WHERE Name = '[datacounter]';
END;

-- The counts of KDXTFolderCounts follow every insert, delete and change of a message's folder,
-- approval or parent, whoever makes it. A message counts as approved and as a thread exactly
-- as the folder's list takes it: Approved <>0, ReplyToID = 0.
CREATE TRIGGER KDXTMessagesCountedInserted AFTER INSERT ON KDXTMessages
BEGIN
    INSERT INTO KDXTFolderCounts (FolderID, Messages, ApprovedMessages, Threads, ApprovedThreads)
    VALUES (NEW.FolderID, 1, CASE WHEN NEW.Approved <>0 THEN 1 ELSE 0 END,
            CASE WHEN NEW.ReplyToID = 0 THEN 1 ELSE 0 END,
            CASE WHEN NEW.Approved <>0 AND NEW.ReplyToID = 0 THEN 1 ELSE 0 END)
    ON CONFLICT (FolderID) DO UPDATE SET Messages = Messages + excluded.Messages,
        ApprovedMessages = ApprovedMessages + excluded.ApprovedMessages,
        Threads = Threads + excluded.Threads, ApprovedThreads = ApprovedThreads + excluded.ApprovedThreads;
END;
CREATE TRIGGER KDXTMessagesCountedDeleted AFTER DELETE ON KDXTMessages
BEGIN
    UPDATE KDXTFolderCounts SET Messages = Messages - 1,
        ApprovedMessages = ApprovedMessages - CASE WHEN OLD.Approved <>0 THEN 1 ELSE 0 END,
        Threads = Threads - CASE WHEN OLD.ReplyToID = 0 THEN 1 ELSE 0 END,
        ApprovedThreads = ApprovedThreads - CASE WHEN OLD.Approved <>0 AND OLD.ReplyToID = 0 THEN 1 ELSE 0 END
    WHERE FolderID = OLD.FolderID;
END;
CREATE TRIGGER KDXTMessagesCountedUpdated AFTER UPDATE OF FolderID, Approved, ReplyToID ON KDXTMessages
WHEN OLD.FolderID IS NOT NEW.FolderID
    OR (CASE WHEN OLD.Approved <>0 THEN 1 ELSE 0 END) <> (CASE WHEN NEW.Approved <>0 THEN 1 ELSE 0 END)
    OR (CASE WHEN OLD.ReplyToID = 0 THEN 1 ELSE 0 END) <> (CASE WHEN NEW.ReplyToID = 0 THEN 1 ELSE 0 END)
BEGIN
    UPDATE KDXTFolderCounts SET Messages = Messages - 1,
        ApprovedMessages = ApprovedMessages - CASE WHEN OLD.Approved <>0 THEN 1 ELSE 0 END,
        Threads = Threads - CASE WHEN OLD.ReplyToID = 0 THEN 1 ELSE 0 END,
        ApprovedThreads = ApprovedThreads - CASE WHEN OLD.Approved <>0 AND OLD.ReplyToID = 0 THEN 1 ELSE 0 END
    WHERE FolderID = OLD.FolderID;
    INSERT INTO KDXTFolderCounts (FolderID, Messages, ApprovedMessages, Threads, ApprovedThreads)
    VALUES (NEW.FolderID, 1, CASE WHEN NEW.Approved <>0 THEN 1 ELSE 0 END,
            CASE WHEN NEW.ReplyToID = 0 THEN 1 ELSE 0 END,
            CASE WHEN NEW.Approved <>0 AND NEW.ReplyToID = 0 THEN 1 ELSE 0 END)
    ON CONFLICT (FolderID) DO UPDATE SET Messages = Messages + excluded.Messages,
        ApprovedMessages = ApprovedMessages + excluded.ApprovedMessages,
        Threads = Threads + excluded.Threads, ApprovedThreads = ApprovedThreads + excluded.ApprovedThreads;
END;
