// The PostgreSQL provider ("Provider=PostgreSQL;Host=db1;Database=forum;User ID=kdx").
//
// Connection-string keys (names ignoring case):
//  - Host (also Server, Data Source): the server's name or address, optionally "host:port";
//  - Port: the port when Host carries none (libpq's default otherwise);
//  - Database (also Initial Catalog): the database;
//  - User ID (also UID, User): the role; a user given to Connection::Open takes precedence;
//  - Password (also PWD): a password given to Connection::Open takes precedence; with
//    neither, the password of the database registered for the forum named by the key Forum
//    (RegisteredPassword below), else libpq's password file (PGPASSFILE or ~/.pgpass);
//  - Forum: the forum whose registration holds the password. Without it no registration is
//    read: a password registered for one forum never opens a connection of another;
//  - Search Path: the schema searched first, "dbo" when the key is absent; the session's
//    search_path becomes that schema followed by public (where a shared citext extension
//    lives). An empty value keeps the role's own default (the objects of a forum that lives
//    in the role's default schema).
// Notices from the server are dropped; texts travel as UTF-8; dates in ISO form.
//
// The SQL the library writes for Access and SQLite runs here through one translation,
// applied outside quoted texts, quoted identifiers and comments only:
//  - #yyyy-mm-dd hh:nn:ss# (any form DateTime::Parse reads) becomes 'yyyy-mm-dd hh:nn:ss';
//  - the keywords True and False become 1 and 0 (flags are integer columns);
//  - each "?" becomes the next numbered parameter $1, $2, ...; values are bound, never
//    spliced into the text.
// A command text without parameters may hold several statements (Execute); a query holds
// one.
//
// Results: forward-only rows are streamed one at a time (single-row mode). A command given to
// the session while a stream is still open first reads the stream's remaining rows into
// memory, so a page may update rows while it walks a list, as it may on SQLite.
//
// Column kinds: integer 3, smallint 2, bigint 20, boolean 11, double and real 5, numeric 131,
// timestamp (with or without zone) and date 135, bytea 205, varchar(n) and char(n) 202 with
// defined size n, text and citext 203; a domain over citext or text whose check bounds its
// length ("char_length(VALUE) <= n") is 202 with defined size n. Key flags come from the
// table's primary key.
//
// Column names: PostgreSQL folds unquoted names to lower case, so the schema is created with
// unquoted names and every column carries its spelled name as its comment
// (COMMENT ON COLUMN kdxtusers.loginname IS 'LoginName'). A result column that is a column of
// a table or view comes back under that spelling; any other (an alias, an expression) under
// its spelling in the command text; otherwise as the server names it.
//
// Transactions: Begin also takes the database's transaction lock (an advisory lock held to
// the end of the transaction, waiting at most 5 seconds), so transactions of the library run
// one after another, as on SQLite, and two requests that read and write back an id counter
// never get the same value. A statement that fails inside a transaction spoils it: Commit
// then rolls back and reports the failure.
//
// Errors: 42P01 (no such table or view) is kErrObjectNotFound, 42601 kErrSyntax, class 23
// (unique, foreign key, check, not null) kErrIntegrity, a lost or refused connection
// kErrConnection; any other failure kErrConnection too (the generic provider failure), its
// description the server's message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/ado/sqltext.h"

namespace kdx::ado::postgresql {

// A new provider object; the pool registers it as "PostgreSQL".
std::shared_ptr<Provider> NewProvider();

// The translation of sqltext.h, with numbered parameters.
using Translation = SqlTranslation;
Translation TranslateSql(std::string_view sql);

// The commands the sessions of this process have sent to their servers (each one a round
// trip, apart from a read transaction's COMMIT, whose answer nobody waits for); for
// benchmarks.
uint64_t RoundTrips();

// A server's name and port: "host:port" (or "[v6-address]:port") splits; else port as given.
struct ServerAddress {
    std::string host;
    std::string port;
};
ServerAddress SplitServerAddress(std::string_view server, std::string_view port);

// The password of the database registered for one forum in the machine store: the key
// "software\Tessavine\keldrix2\<forum>\databases\<database>" (names ignoring case), whose
// ServerName (host ignoring case, port with 5432 for none) and UserName must be the server and
// role connected to. Its "Password" value is unprotected with the machine key when binary and
// used as read (trimmed) when text. nullopt when there is no such registration, it names
// another server or role, the value is missing or cannot be unprotected, or there is no state
// directory or store. No other forum's registration is ever read. Creates nothing.
std::optional<std::string> RegisteredPassword(std::string_view forum, const ServerAddress& server,
                                              std::string_view database, std::string_view user);

}  // namespace kdx::ado::postgresql
