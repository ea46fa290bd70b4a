-- Core rows of a new forum: the predefined users and groups, the root folder with its rights,
-- one layout row for each special page, the two id counters and the basic settings.
-- Later seed files fill the layouts (UPDATE KDXTFolders ... WHERE ParentID=<key>) and add
-- the pages and fragments.

-- Predefined users. Admin's password is set when the installation is made; an empty one is
-- never accepted at login. A visitor who has not signed in is Anonymous.
INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, DateCreated, LastVisit,
    LastVisitAdmin, PreferedView, Approved, System, LoginProof)
VALUES ('Admin', 'Forum', 'Administrator', '', '', '2024-01-01 00:00:00', NULL, NULL, 1, 1, 1, '');
INSERT INTO KDXTUsers (LoginName, FirstName, LastName, EMail, Password, DateCreated, LastVisit,
    LastVisitAdmin, PreferedView, Approved, System, LoginProof)
VALUES ('Anonymous', 'Anonymous', '', '', '', '2024-01-01 00:00:00', NULL, NULL, 1, 1, 1, '');

-- Predefined groups: administrators, and the group every member (Anonymous included) is in.
INSERT INTO KDXTGroups (ID, Description, System)
VALUES ('KELDRIX Administrators', 'Administrators of the forum', 1);
INSERT INTO KDXTGroups (ID, Description, System)
VALUES ('KELDRIX Users', 'Every member of the forum', 1);

INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Administrators', 'Admin');
INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', 'Admin');
INSERT INTO KDXTGroupMembers (GroupID, UserID) VALUES ('KELDRIX Users', 'Anonymous');

-- The root folder. New folders copy its layout, age limit, page size and rights.
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage,
    Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved)
VALUES (1, 0, 'Forum', 'Welcome to the forum', '2024-01-01 00:00:00', 365, 20,
    '', '', '', '', 1, 0, 0);

-- Rights on the root. Members and visitors read, start threads, reply and subscribe.
-- Administrators hold every right but the two moderated additions (1 and 16), which would
-- store their own folders and messages unapproved.
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Users', 0, '', 2048);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Users', 0, '', 32);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Users', 0, '', 1024);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Users', 0, '', 256);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Users', 0, '', 512);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 2);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 4);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 8);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 32);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 64);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 128);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 256);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 512);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 1024);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 2048);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 4096);
INSERT INTO KDXTFolderAccess (FolderID, GroupName, IsExternalGroup, SourceDS, Permission) VALUES (1, 'KELDRIX Administrators', 0, '', 8192);

-- Layout rows of the special pages, one per key (ParentID). Their ids come from the same
-- counter as the folders'. The layouts are filled by the seed files of the pages.
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (2, -10, 'Search results', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (3, -100, 'Folder outline, second layout', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (4, -1100, 'Forums', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (5, -1500, 'Databases', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (6, -2000, 'Template sets', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (7, -2500, 'Folder outline', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (8, -2550, 'Folder list', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (9, -2600, 'Moderation queue', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (10, -2700, 'Layout -2700', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (11, -2800, 'Move a folder', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (12, -3100, 'Layout -3100', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (13, -3500, 'Groups', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (14, -3600, 'Members of a group', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (15, -3700, 'Users outside a group', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (16, -4000, 'Users', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (17, -4100, 'Groups of a user', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (18, -4200, 'Other groups of a user', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (19, -4300, 'Users waiting for approval', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (20, -5000, 'Rights on a folder', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (21, -6000, 'Forbidden words', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);
INSERT INTO KDXTFolders (ID, ParentID, Title, Description, DateCreated, MaxMsgAge, MsgPerPage, Header, BodyFolder, BodyMessage, Footer, Approved, System, Reserved) VALUES (22, -6500, 'E-mail subscriptions', '', '2024-01-01 00:00:00', 0, 20, '', '', '', '', 1, 1, 0);

-- Id counters: the last folder id (the rows above) and the last message id given out.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System)
VALUES ('[idlastfolderadded]', '22', 0, 'Last folder id given out', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System)
VALUES ('[idlastmessageadded]', '0', 0, 'Last message id given out', 1);
-- Moved by the database on every change of the cached pages and layouts.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System)
VALUES ('[changecounter]', '0', 0, 'Changes of the cached pages and layouts', 1);
-- Moved by the database on every change of any row: pages kept for visitors are served
-- again only while it stands.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System)
VALUES ('[datacounter]', '0', 0, 'Changes of any row', 1);

-- Settings.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System)
VALUES ('[users_autoacceptnewusers]', '1', 10, 'New members are approved at once (1) or wait for an administrator (0)', 0);
