// The one SQL text the library writes, as each engine reads it.
//
// The library's statements keep the forms its first engine read: date literals "#...#" and the
// keywords True and False. TranslateSql rewrites them outside quoted texts ('...'), quoted
// names ("...", `...`, [...]) and comments: a date literal becomes the text
// 'yyyy-mm-dd hh:nn:ss' (both engines compare such texts and timestamps), True becomes 1 and
// False 0 (flags are integer columns). A qualified name (x.True) or a function call is not the
// keyword. With numberedParameters each "?" becomes $1, $2, ... in order.
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kdx::ado {

struct SqlTranslation {
    std::string text;
    int parameters = 0;  // the number of "?" turned into $n
    // Unquoted names of the text spelled with a capital letter (for the names of result
    // columns that are aliases, on engines that fold them to lower case).
    std::vector<std::string> spelledNames;
};

SqlTranslation TranslateSql(std::string_view sql, bool numberedParameters);

// ASCII helpers the providers share.
char UpperAscii(char c);
bool EqualsUpperAscii(std::string_view word, std::string_view upper);

}  // namespace kdx::ado
