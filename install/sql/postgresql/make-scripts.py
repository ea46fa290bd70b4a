#!/usr/bin/env python3
"""Writes the forum schema for PostgreSQL in its three forms from the one description below:

  install/sql/postgresql/schema.sql   plain SQL, objects in schema dbo (tests, manual set-up)
  install/sqlservr.sql                the upscale's script for a database of type 2 (dbo)
  install/oracle.sql                  the upscale's script for type 3 (the role's default schema)

The two upscale scripts are in the upscale's line format: a line that starts with "/*" is a
comment, a line that starts with "go" ends a statement, every other line is appended to the
statement as it stands (so each line carries its own leading blank), lines end with CR LF.
"[DATABASENAME]" stands for the target database's name.

The columns mirror install/sql/sqlite/schema.sql: texts are citext (comparisons ignore case),
a bounded text is a citext domain whose check bounds its length, flags are integers, dates
timestamp(0). PostgreSQL folds unquoted names to lower case; every column carries its spelled
name as its comment, which the provider gives back as the column's name.

Run from the repository root: python3 install/sql/postgresql/make-scripts.py
"""
import pathlib

BOUNDS = [50, 64, 100, 255]

MESSAGE_COLUMNS = [
    ("ID", "integer NOT NULL PRIMARY KEY"),
    ("FolderID", "integer NOT NULL DEFAULT 0"),
    ("ReplyToID", "integer NOT NULL DEFAULT 0"),
    ("Subject", "KDXText255"),
    ("Message", "citext"),
    ("DateCreated", "timestamp(0)"),
    ("UserID", "KDXText50"),
    ("UserName", "KDXText100"),
    ("UserEmail", "KDXText255"),
    ("Approved", "integer DEFAULT 0"),
    ("System", "integer DEFAULT 0"),
    ("Reserved", "smallint DEFAULT 0"),
]

TABLES = [
    ("KDXTConfigs", [
        ("Name", "KDXText100 NOT NULL PRIMARY KEY"),
        ("Body", "citext"),
        ("TokenType", "integer DEFAULT 0"),
        ("Description", "KDXText255"),
        ("System", "integer DEFAULT 0"),
    ], []),
    ("KDXTFolders", [
        ("ID", "integer NOT NULL PRIMARY KEY"),
        ("ParentID", "integer NOT NULL DEFAULT 0"),
        ("Title", "KDXText255"),
        ("Description", "KDXText255"),
        ("DateCreated", "timestamp(0)"),
        ("MaxMsgAge", "integer DEFAULT 0"),
        ("MsgPerPage", "integer DEFAULT 0"),
        ("Header", "citext"),
        ("BodyFolder", "citext"),
        ("BodyMessage", "citext"),
        ("Footer", "citext"),
        ("Approved", "integer DEFAULT 0"),
        ("System", "integer DEFAULT 0"),
        ("Reserved", "smallint DEFAULT 0"),
    ], [("KDXIFoldersParentID", "ParentID")]),
    ("KDXTMessages", MESSAGE_COLUMNS,
     # A folder's page reads its newest messages (or threads) in index order and counts them
     # from the index alone; a thread is read through ReplyToID.
     [("KDXIMessagesFolderID", "FolderID, DateCreated, ID, Approved"),
      ("KDXIMessagesThreads", "FolderID, ReplyToID, DateCreated, ID, Approved"),
      ("KDXIMessagesReplyToID", "ReplyToID")]),
    ("KDXTArchiveMessages", MESSAGE_COLUMNS, []),
    ("KDXTUsers", [
        ("LoginName", "KDXText50 NOT NULL PRIMARY KEY"),
        ("FirstName", "KDXText50"),
        ("LastName", "KDXText50"),
        ("EMail", "KDXText255"),
        ("Password", "KDXText255"),
        ("DateCreated", "timestamp(0)"),
        ("LastVisit", "timestamp(0)"),
        ("LastVisitAdmin", "timestamp(0)"),
        ("PreferedView", "smallint DEFAULT 1"),
        ("Approved", "integer DEFAULT 0"),
        ("System", "integer DEFAULT 0"),
        ("LoginProof", "KDXText64"),
        ("ReminderPassword", "KDXText255"),
        ("ReminderTimes", "KDXText255"),
    ], []),
    ("KDXTGroups", [
        ("ID", "KDXText50 NOT NULL PRIMARY KEY"),
        ("Description", "KDXText255"),
        ("System", "integer DEFAULT 0"),
    ], []),
    ("KDXTGroupMembers", [
        ("GroupID", "KDXText50 NOT NULL"),
        ("UserID", "KDXText50 NOT NULL"),
    ], [("KDXIGroupMembersUserID", "UserID, GroupID"), ("KDXIGroupMembersGroupID", "GroupID")]),
    ("KDXTFolderAccess", [
        ("FolderID", "integer NOT NULL"),
        ("GroupName", "KDXText255 NOT NULL"),
        ("IsExternalGroup", "integer DEFAULT 0"),
        ("SourceDS", "KDXText255"),
        ("Permission", "integer NOT NULL DEFAULT 0"),
    ], [("KDXIFolderAccessFolder", "FolderID, GroupName, Permission"),
        ("KDXIFolderAccessGroup", "GroupName, Permission")]),
    ("KDXTFilters", [
        ("Word", "KDXText255 NOT NULL PRIMARY KEY"),
        ("ReplaceWith", "KDXText255"),
    ], []),
    ("KDXTTokenRules", [
        ("Parent", "KDXText100 NOT NULL"),
        ("Child", "KDXText100 NOT NULL"),
        ("Context", "integer DEFAULT 0"),
    ], [("KDXITokenRulesParent", "Parent, Child")]),
    ("KDXTFilesAttachment", [
        ("MessageID", "integer NOT NULL"),
        ("IsBlobFile", "integer DEFAULT 0"),
        ("PathToFile", "KDXText255"),
        ("FileName", "KDXText255"),
    ], [("KDXIFilesAttachmentMessageID", "MessageID")]),
    ("KDXTEmailNotifications", [
        ("UserID", "KDXText50"),
        ("MessageID", "integer NOT NULL"),
        ("UserEmail", "KDXText255"),
    ], [("KDXIEmailNotificationsMessageID", "MessageID")]),
]

FOLDER_NAMES = [c for c, _ in TABLES[1][1]]
VIEWS = [
    # The folders of the tree (the layout rows of the special pages stand outside it). A view
    # of one table is updatable in PostgreSQL as it stands.
    ("KDXQFolders", FOLDER_NAMES, "KDXTFolders", "ParentID >= 0"),
    ("KDXQMessages", [c for c, _ in MESSAGE_COLUMNS], "KDXTMessages", None),
]

# The changes that move the counter row: those of the cached rows (System 0) of KDXTConfigs
# (the counter row itself is a System row) and every change of a folder row.
CHANGE_TRIGGERS = [
    ("KDXTConfigs", "insert",
     "COALESCE(NEW.System, 0) = 0 OR lower(substr(NEW.Name, 1, 6)) = '[page_'"),
    ("KDXTConfigs", "update",
     "COALESCE(OLD.System, 0) = 0 OR COALESCE(NEW.System, 0) = 0 "
     "OR lower(substr(OLD.Name, 1, 6)) = '[page_' OR lower(substr(NEW.Name, 1, 6)) = '[page_'"),
    ("KDXTConfigs", "delete",
     "COALESCE(OLD.System, 0) = 0 OR lower(substr(OLD.Name, 1, 6)) = '[page_'"),
    ("KDXTFolders", "insert", None),
    ("KDXTFolders", "update", None),
    ("KDXTFolders", "delete", None),
]

# How many messages each folder holds (all, approved, threads, approved threads), kept by the
# triggers of KDXTMessages; a folder's paging bar reads its count here. Apart from TABLES: its
# rows move with the messages, so it needs no counter triggers of its own.
COUNT_TABLE = ("KDXTFolderCounts", [
    ("FolderID", "integer NOT NULL PRIMARY KEY"),
    ("Messages", "integer NOT NULL DEFAULT 0"),
    ("ApprovedMessages", "integer NOT NULL DEFAULT 0"),
    ("Threads", "integer NOT NULL DEFAULT 0"),
    ("ApprovedThreads", "integer NOT NULL DEFAULT 0"),
], [])


def counted(rows, sign):
    """The count changes of the messages in the transition table rows, with sign "" or "-"."""
    return (f"SELECT FolderID, {sign}1 AS Messages, "
            f"{sign}CASE WHEN Approved <>0 THEN 1 ELSE 0 END AS ApprovedMessages, "
            f"{sign}CASE WHEN ReplyToID = 0 THEN 1 ELSE 0 END AS Threads, "
            f"{sign}CASE WHEN Approved <>0 AND ReplyToID = 0 THEN 1 ELSE 0 END AS ApprovedThreads "
            f"FROM {rows}")


def add_counts(owner, changes):
    """Adds the summed changes to the folders' rows, making a folder's row with its first
    message; folders in the order of their id, so that two writers lock rows in one order."""
    sums = ", ".join(f"SUM({c})" for c in ("Messages", "ApprovedMessages", "Threads",
                                          "ApprovedThreads"))
    return [
        f"        INSERT INTO {owner}KDXTFolderCounts AS KDXCount (FolderID, Messages, "
        "ApprovedMessages, Threads, ApprovedThreads)",
        f"        SELECT FolderID, {sums} FROM ({changes}) KDXChange GROUP BY FolderID",
        "        HAVING SUM(Messages) <> 0 OR SUM(ApprovedMessages) <> 0 OR SUM(Threads) <> 0 "
        "OR SUM(ApprovedThreads) <> 0 ORDER BY FolderID",
        "        ON CONFLICT (FolderID) DO UPDATE SET Messages = KDXCount.Messages + "
        "EXCLUDED.Messages, ApprovedMessages = KDXCount.ApprovedMessages + "
        "EXCLUDED.ApprovedMessages, Threads = KDXCount.Threads + EXCLUDED.Threads, "
        "ApprovedThreads = KDXCount.ApprovedThreads + EXCLUDED.ApprovedThreads;",
    ]


# The objects in the order the database removal drops them.
DROP_VIEWS = ["KDXQFolders", "KDXQMessages"]
DROP_TABLES = sorted(name for name, _, _ in TABLES)


def statements(owner):
    """The schema as (comment, lines) statements; owner is "dbo." or ""."""
    out = []
    for v in DROP_VIEWS:
        out.append((None, [f"DROP VIEW IF EXISTS {owner}{v}"]))
    for t in DROP_TABLES + [COUNT_TABLE[0]]:
        out.append((None, [f"DROP TABLE IF EXISTS {owner}{t}"]))
    for n in BOUNDS:
        out.append((None, [f"DROP DOMAIN IF EXISTS {owner}KDXText{n}"]))
    out.append(("Bounded texts: citext whose length is checked; the provider reports the bound "
                "as the defined size.", []))
    for n in BOUNDS:
        out.append((None, [f"CREATE DOMAIN {owner}KDXText{n} AS citext "
                           f"CHECK (char_length(VALUE) <= {n})"]))
    for name, columns, indexes in TABLES + [COUNT_TABLE]:
        lines = [f"CREATE TABLE {owner}{name} ("]
        for i, (col, kind) in enumerate(columns):
            kind = kind.replace("KDXText", f"{owner}KDXText")
            lines.append(f"    {col} {kind}{',' if i + 1 < len(columns) else ''}")
        lines.append(")")
        out.append((None, lines))
        for index, cols in indexes:
            out.append((None, [f"CREATE INDEX {index} ON {owner}{name} ({cols})"]))
    for name, columns, source, where in VIEWS:
        lines = [f"CREATE VIEW {owner}{name} AS", "    SELECT " + ", ".join(columns),
                 f"    FROM {owner}{source}"]
        if where:
            lines.append(f"    WHERE {where}")
        out.append((None, lines))
    triggers = []  # (table, trigger) of every counter trigger
    out.append(("Every change of a cached page, fragment or layout (a row with System 0, a "
                "whole-page row [page_...], a folder row) moves the counter row "
                "[changecounter] to a new random value, whoever makes it: the hosts compare it "
                "on each request with the value their cached copy was read at. Random values "
                "never come back, so a database restored or made again in the same place is "
                "never taken for another state. Both counters' functions notify the channel "
                "kdx_counters at the commit, so a host that listens needs not read them for "
                "each page.", []))
    out.append((None, [
        f"CREATE OR REPLACE FUNCTION {owner}KDXFCountChange() RETURNS trigger AS $$",
        "BEGIN",
        f"    UPDATE {owner}KDXTConfigs SET Body = md5(random()::text || clock_timestamp()::text)",
        "    WHERE Name = '[changecounter]';",
        "    PERFORM pg_notify('kdx_counters', '');",
        "    RETURN NULL;",
        "END",
        "$$ LANGUAGE plpgsql"]))
    for table, event, when in CHANGE_TRIGGERS:
        name = table + {"insert": "Inserted", "update": "Updated", "delete": "Deleted"}[event]
        lines = [f"CREATE TRIGGER {name} AFTER {event.upper()} ON {owner}{table}",
                 "    FOR EACH ROW"]
        if when:
            lines.append(f"    WHEN ({when})")
        lines.append(f"    EXECUTE FUNCTION {owner}KDXFCountChange()")
        out.append((None, lines))
        triggers.append((table, name))
    for table in ("KDXTConfigs", "KDXTFolders"):
        out.append((None, [
            f"CREATE TRIGGER {table}TruncatedChange AFTER TRUNCATE ON {owner}{table}",
            "    FOR EACH STATEMENT",
            f"    EXECUTE FUNCTION {owner}KDXFCountChange()"]))
        triggers.append((table, table + "TruncatedChange"))
    out.append(("Every change of any row moves the counter row [datacounter] to a new random "
                "value, whoever makes it: a host serves a page it kept for visitors only while "
                "the counter stands where it was when the page was made. Random values never "
                "come back, so a database replaced under the same name is never taken for the "
                "old one. The counter's own row is left out (by a row trigger) so that moving "
                "it fires nothing again.", []))
    out.append((None, [
        f"CREATE OR REPLACE FUNCTION {owner}KDXFCountData() RETURNS trigger AS $$",
        "BEGIN",
        f"    UPDATE {owner}KDXTConfigs SET Body = md5(random()::text || clock_timestamp()::text)",
        "    WHERE Name = '[datacounter]';",
        "    PERFORM pg_notify('kdx_counters', '');",
        "    RETURN NULL;",
        "END",
        "$$ LANGUAGE plpgsql"]))
    for name, _, _ in TABLES:
        if name == "KDXTConfigs":
            for event, row in (("insert", "NEW"), ("update", "NEW"), ("delete", "OLD")):
                suffix = {"insert": "Inserted", "update": "Updated", "delete": "Deleted"}[event]
                out.append((None, [
                    f"CREATE TRIGGER {name}Changed{suffix} AFTER {event.upper()} ON {owner}{name}",
                    "    FOR EACH ROW",
                    f"    WHEN ({row}.Name <> '[datacounter]')",
                    f"    EXECUTE FUNCTION {owner}KDXFCountData()"]))
                triggers.append((name, f"{name}Changed{suffix}"))
        else:
            out.append((None, [
                f"CREATE TRIGGER {name}Changed AFTER INSERT OR UPDATE OR DELETE ON {owner}{name}",
                "    FOR EACH STATEMENT",
                f"    EXECUTE FUNCTION {owner}KDXFCountData()"]))
            triggers.append((name, f"{name}Changed"))
        out.append((None, [
            f"CREATE TRIGGER {name}Truncated AFTER TRUNCATE ON {owner}{name}",
            "    FOR EACH STATEMENT",
            f"    EXECUTE FUNCTION {owner}KDXFCountData()"]))
        triggers.append((name, f"{name}Truncated"))
    out.append(("The counts of KDXTFolderCounts follow every insert, delete and change of a "
                "message's folder, approval or parent, and a TRUNCATE, whoever makes it: one "
                "statement adds its summed changes, and a change that moves no count touches "
                "no row. These triggers fire after the data counter's (by name), so writers "
                "meet at its row first.", []))
    out.append((None, [
        f"CREATE OR REPLACE FUNCTION {owner}KDXFCountFolders() RETURNS trigger AS $$",
        "BEGIN",
        "    IF TG_OP = 'TRUNCATE' THEN",
        f"        DELETE FROM {owner}KDXTFolderCounts;",
        "    ELSIF TG_OP = 'INSERT' THEN"] + add_counts(owner, counted("KDXNew", "")) + [
        "    ELSIF TG_OP = 'DELETE' THEN"] + add_counts(owner, counted("KDXOld", "-")) + [
        "    ELSE"] + add_counts(owner, counted("KDXNew", "") + " UNION ALL " +
                                counted("KDXOld", "-")) + [
        "    END IF;",
        "    RETURN NULL;",
        "END",
        "$$ LANGUAGE plpgsql"]))
    for event, referencing in (("insert", "NEW TABLE AS KDXNew"),
                               ("update", "OLD TABLE AS KDXOld NEW TABLE AS KDXNew"),
                               ("delete", "OLD TABLE AS KDXOld"), ("truncate", None)):
        name = "KDXTMessagesCounted" + {"insert": "Inserted", "update": "Updated",
                                        "delete": "Deleted", "truncate": "Truncated"}[event]
        lines = [f"CREATE TRIGGER {name} AFTER {event.upper()} ON {owner}KDXTMessages"]
        if referencing:
            lines.append(f"    REFERENCING {referencing}")
        lines += ["    FOR EACH STATEMENT", f"    EXECUTE FUNCTION {owner}KDXFCountFolders()"]
        out.append((None, lines))
        triggers.append(("KDXTMessages", name))
    out.append(("The counters and the counts move also while triggers are off for "
                "replication (session_replication_role replica, a restore that replicates).", []))
    for table, trigger in triggers:
        out.append((None, [f"ALTER TABLE {owner}{table} ENABLE ALWAYS TRIGGER {trigger}"]))
    out.append(("The spelled names of the columns.", []))
    for name, columns, _ in TABLES + [COUNT_TABLE]:
        for col, _ in columns:
            out.append((None, [f"COMMENT ON COLUMN {owner}{name}.{col} IS '{col}'"]))
    for name, columns, _, _ in VIEWS:
        for col in columns:
            out.append((None, [f"COMMENT ON COLUMN {owner}{name}.{col} IS '{col}'"]))
    return out


def plain_sql():
    head = """-- The forum database for PostgreSQL, in schema dbo: twelve tables and two views, and the
-- folders' message counts.
-- Generated by make-scripts.py from the same description as the upscale's scripts
-- install/sqlservr.sql and install/oracle.sql; edit that and run it again.
--
-- Texts are citext, so comparisons and LIKE ignore case as on SQLite. A bounded text is a
-- citext domain whose check bounds its length; its writers cut longer values to that size.
-- Flags are integers (0 false, 1 true), dates timestamp(0). Names are unquoted (the server
-- keeps them in lower case); each column carries its spelled name as its comment.
-- Rights rows, memberships and subscriptions carry no key, as on SQLite.

CREATE SCHEMA IF NOT EXISTS dbo;
CREATE EXTENSION IF NOT EXISTS citext SCHEMA dbo;
SET search_path = dbo, public;
"""
    body = []
    for comment, lines in statements("dbo."):
        if comment:
            body.append("\n-- " + comment)
            continue
        if not lines:
            continue
        body.append("\n".join(lines) + ";")
    return head + "\n" + "\n".join(body) + "\n"


def server_script(title, owner, prologue):
    out = [f"/* {title}", "/* Generated by sql/postgresql/make-scripts.py; the upscale runs each",
           "/* statement in turn (a line starting with go ends one)."]
    for comment, lines in prologue + statements(owner):
        if comment:
            out.append("/* " + comment)
            continue
        if not lines:
            continue
        first, *rest = lines
        out.append(first)
        for line in rest:
            # The upscale joins lines with nothing between them: each carries its blank.
            out.append(" " + line.lstrip() if not line.startswith(" ") else line)
        out.append("go")
    return "\r\n".join(out) + "\r\n"


def main():
    root = pathlib.Path(__file__).resolve().parents[3]
    (root / "install/sql/postgresql/schema.sql").write_text(plain_sql())
    dbo = [
        (None, ["CREATE SCHEMA IF NOT EXISTS dbo"]),
        (None, ["CREATE EXTENSION IF NOT EXISTS citext SCHEMA dbo"]),
        ("The schema dbo comes first on the role's search path in this database.", []),
        (None, ['ALTER ROLE CURRENT_USER IN DATABASE "[DATABASENAME]" SET search_path = dbo, public']),
    ]
    own = [(None, ["CREATE EXTENSION IF NOT EXISTS citext"])]
    with open(root / "install/sqlservr.sql", "w", newline="") as f:
        f.write(server_script("KELDRIX2 forum database on PostgreSQL: schema dbo (type 2).",
                              "dbo.", dbo))
    with open(root / "install/oracle.sql", "w", newline="") as f:
        f.write(server_script(
            "KELDRIX2 forum database on PostgreSQL: the role's default schema (type 3).", "", own))


if __name__ == "__main__":
    main()
