// The SQLite provider ("Provider=SQLite;Data Source=/path/to/file.mdb").
//
// Connect opens the existing file named by "Data Source" read-write ("Mode=Read" opens it
// read-only); a missing file fails and nothing is created. Sessions wait up to 5 seconds for a
// lock held by another request, and Begin takes the write lock at once (BEGIN IMMEDIATE), so
// two requests that read and write back a counter never deadlock. A pooled session whose file
// was deleted or replaced reports itself unhealthy.
//
// The SQL the library writes for Access is made to run here by a small translation, applied
// outside quoted texts, quoted identifiers and comments only:
//  - #yyyy-mm-dd hh:nn:ss# (any form DateTime::Parse reads) becomes 'yyyy-mm-dd hh:nn:ss';
//  - the keywords True and False become 1 and 0 (flags are integer columns).
// "?" parameters are SQLite's own form and are bound, never spliced in.
//
// Column kinds come from the declared types: INTEGER/INT 3, SMALLINT/TINYINT 2, BIGINT 20,
// TEXT(n)/VARCHAR(n)/NVARCHAR(n)/CHAR(n) 202 with defined size n, TEXT/LONGTEXT/MEMO 203,
// DATETIME/TIMESTAMP/DATE 135, BIT/BOOLEAN 11, REAL/DOUBLE/FLOAT 5, NUMERIC/DECIMAL 131,
// BLOB 205; an expression column takes the kind of its first value's storage class.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ado/ado.h"

namespace kdx::ado::sqlite {

// A new provider object; the pool registers it as "SQLite".
std::shared_ptr<Provider> NewProvider();

// The translation described above.
std::string TranslateSql(std::string_view sql);

// The ADO kind and defined size of a declared column type ("VARCHAR(50)", "DATETIME", "").
void KindOfDeclaredType(std::string_view declared, DataType& type, int32_t& definedSize);

}  // namespace kdx::ado::sqlite
