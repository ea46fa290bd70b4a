// VB-style values and the conversions the library relies on.
//
// A Variant holds one of: Empty (never assigned, an absent request value), Null (a database
// NULL), Boolean, Integer (16-bit), Long (32-bit), Double, String (UTF-8 text), Date, Bytes.
// Conversions follow the rules of the original scripting runtime:
//  - CBool: Boolean as is; numbers: non-zero is True; text "True"/"False" in any case, or a
//    number in text form; Empty is False; anything else (Null, other text) is not convertible.
//  - CLng / CInt: numbers and numeric text are rounded to the nearest whole number, halves to
//    the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2); Boolean True is -1; Empty is 0;
//    out of range, Null, empty text or non-numeric text are not convertible.
//  - CStr: Boolean as "True"/"False", numbers in shortest decimal form, Date as general date,
//    Null is not convertible, Empty is "".
//  - Dates: general date "yyyy-mm-dd hh:nn:ss" (the time left out at midnight), short date
//    "yyyy-mm-dd". A Date is stored as the OLE automation date: days since 1899-12-30, the
//    fraction the time of day. A Date outside the years 0000 to 9999 converts to no text
//    and no date.
// Every function here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kdx {

// A calendar date and time of day, second precision.
struct DateTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;

    // OLE automation date <-> calendar form. FromOle rounds to the nearest second; it answers
    // nullopt for a value that is not finite or lies outside 0000-01-01 to 9999-12-31 23:59:59,
    // the dates the text forms write.
    static std::optional<DateTime> FromOle(double ole);
    double ToOle() const;
    // "yyyy-mm-dd hh:nn:ss", or "yyyy-mm-dd" when the time is midnight.
    std::string GeneralDate() const;
    // "yyyy-mm-dd".
    std::string ShortDate() const;
    // Always "yyyy-mm-dd hh:nn:ss" (the form dates are stored in SQLite).
    std::string Iso() const;
    // Parses "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss]", "yyyy-mm-ddThh:nn:ss[.fff]", "yyyy/mm/dd ..."
    // and "#...#" around any of these. Rejects impossible dates.
    static std::optional<DateTime> Parse(std::string_view text);
    bool operator==(const DateTime&) const = default;
};

enum class VarType : int {
    Empty = 0,
    Null = 1,
    Integer = 2,
    Long = 3,
    Double = 5,
    Date = 7,
    String = 8,
    Boolean = 11,
    Bytes = 8209,  // vbArray + vbByte
};

class Variant {
  public:
    Variant() = default;  // Empty
    static Variant Null();
    Variant(bool b);
    Variant(int16_t i);
    Variant(int32_t l);
    Variant(int64_t l);  // Long when it fits, else Double
    Variant(double d);
    Variant(const char* s);
    Variant(std::string s);
    Variant(std::string_view s);
    Variant(const DateTime& d);
    static Variant Bytes(std::vector<uint8_t> b);
    static Variant Date(double ole);

    VarType type() const { return type_; }
    bool IsEmpty() const { return type_ == VarType::Empty; }
    bool IsNull() const { return type_ == VarType::Null; }
    bool IsNumeric() const;  // VB IsNumeric: numbers, Booleans, numeric text, Empty

    // Strict conversions: nullopt when not convertible.
    std::optional<bool> ToBool() const;
    std::optional<int32_t> ToLong() const;
    std::optional<int16_t> ToInt() const;
    std::optional<double> ToDouble() const;
    std::optional<std::string> ToStr() const;
    std::optional<DateTime> ToDate() const;

    // Lenient forms used where the library reads a field that may be Null: the fallback
    // when not convertible.
    std::string AsString(std::string_view fallback = "") const;
    int32_t AsLong(int32_t fallback = 0) const;
    bool AsBool(bool fallback = false) const;
    double AsDouble(double fallback = 0) const;

    // Raw access; valid only for the matching type.
    const std::string& str() const;
    const std::vector<uint8_t>& bytes() const;

    // VB "=" comparison used by recordset Find: numbers numerically, texts ignoring case,
    // dates by value. Null compares unequal to everything.
    static std::optional<int> Compare(const Variant& a, const Variant& b);

  private:
    VarType type_ = VarType::Empty;
    std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>> v_;
};

// Free VB conversions on text, as the library applies them to request values.
namespace vb {
// Number conversion of request values: nearest whole number, halves to even.
// nullopt for empty text, non-numbers and values outside the signed 32-bit range.
std::optional<int32_t> CLng(std::string_view text);
std::optional<int16_t> CInt(std::string_view text);
// "True"/"False" in any case, or a number (non-zero true); nullopt otherwise.
std::optional<bool> CBool(std::string_view text);
// VB IsNumeric on text: optional blanks, sign, digits with an optional decimal point and
// exponent, or "&H" hex. The empty text is not numeric.
bool IsNumeric(std::string_view text);
std::optional<double> ParseNumber(std::string_view text);
// "True" / "False".
std::string BoolText(bool b);
// Shortest decimal text of a double as VB's CStr writes it (15 significant digits).
std::string NumberText(double d);
// VB string helpers (ASCII case folding; texts are UTF-8 and other bytes are kept).
std::string LCase(std::string_view s);
std::string UCase(std::string_view s);
std::string Trim(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
// The text as it may be stored: valid UTF-8 without control characters other than tab, CR and
// LF. Each ill-formed sequence (its longest valid-looking start, as Unicode recommends)
// becomes U+FFFD; NUL, the other C0 controls, DEL and the C1 controls are removed.
std::string CleanText(std::string_view text);
// The same in place; the text is not copied when it is already clean.
void CleanTextInPlace(std::string& text);
// 1-based position of find in text from start (1-based), 0 when absent; ignoring case when
// noCase is true (VB InStr with vbTextCompare).
size_t InStr(std::string_view text, std::string_view find, size_t start = 1, bool noCase = false);
// Replace every occurrence, exact (case-sensitive).
std::string Replace(std::string_view text, std::string_view find, std::string_view with);
// The same in place; the text is not copied when find does not occur.
void ReplaceAll(std::string& text, std::string_view find, std::string_view with);
// The current local date and time, or the time set by SetNowOverride on this thread.
DateTime Now();
// Tests fix the clock of the calling thread; nullopt returns to the real clock.
void SetNowOverride(std::optional<DateTime> now);
// Tests of a running host fix the clock of every thread that sets none of its own; nullopt
// returns to the real clock.
void SetProcessNowOverride(std::optional<DateTime> now);
// VB DateDiff("n", a, b): whole minutes from a to b, counted on minute boundaries.
int64_t DateDiffMinutes(const DateTime& a, const DateTime& b);
// VB DateDiff("d", a, b): whole days counted on midnight boundaries.
int64_t DateDiffDays(const DateTime& a, const DateTime& b);
DateTime DateAddDays(const DateTime& d, int64_t days);
DateTime DateAddMinutes(const DateTime& d, int64_t minutes);
}  // namespace vb

}  // namespace kdx
