/*
 * Pins down the value conversions that follow Visual Basic rules: text to number, Boolean and
 * date, the way back to text, comparison of mixed types, string helpers and date arithmetic. Most
 * tests run a table of inputs through one function or a few related ones, and an empty optional
 * stands for a value that cannot be converted. The vb functions and the Variant methods are
 * checked side by side where they must agree. Only the current-time override is state that
 * outlives a call, so the test that sets it also clears it.
 */
#include "platform/variant/variant.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace kdx {
namespace {

using std::nullopt;
using std::optional;

TEST(VbConversions, TextToNumberAndBoolean) {
    struct Case {
        const char* text;
        optional<int32_t> lng;
        optional<int16_t> integer;
        optional<bool> boolean;
    };
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The Boolean looks at the
    // number before rounding, so "0.5" is 0 as a Long yet True, and "2147483648" is True though it
    // fits no Long. "&HFFFF" is read as a signed 16-bit pattern, hence -1. "True" converts to a
    // Boolean but not to a number, and "1e400" is too large even for a double, so all three fail.
    const Case cases[] = {
        {"7", 7, 7, true},
        {" 7 ", 7, 7, true},
        {"-7", -7, -7, true},
        {"+7", 7, 7, true},
        {"0", 0, 0, false},
        {"2.5", 2, 2, true},
        {"3.5", 4, 4, true},
        {"-2.5", -2, -2, true},
        {"0.5", 0, 0, true},
        {"1.5", 2, 2, true},
        {"2.4999", 2, 2, true},
        {".5", 0, 0, true},
        {"5.", 5, 5, true},
        {"1e3", 1000, 1000, true},
        {"1E+3", 1000, 1000, true},
        {"25e-1", 2, 2, true},
        {"&H1F", 31, 31, true},
        {"&hff", 255, 255, true},
        {"&HFFFF", -1, -1, true},
        {"2147483647", 2147483647, nullopt, true},
        {"-2147483648", INT32_MIN, nullopt, true},
        {"2147483648", nullopt, nullopt, true},
        {"2147483647.5", nullopt, nullopt, true},  // rounds up to 2^31
        {"32767", 32767, 32767, true},
        {"32768", 32768, nullopt, true},
        {"-32768", -32768, -32768, true},
        {"True", nullopt, nullopt, true},
        {"fAlSe", nullopt, nullopt, false},
        {" true ", nullopt, nullopt, true},
        {"abc", nullopt, nullopt, nullopt},
        {"", nullopt, nullopt, nullopt},
        {"   ", nullopt, nullopt, nullopt},
        {"1,5", nullopt, nullopt, nullopt},
        {"0-5", nullopt, nullopt, nullopt},
        {"1e", nullopt, nullopt, nullopt},
        {"e3", nullopt, nullopt, nullopt},
        {".", nullopt, nullopt, nullopt},
        {"--1", nullopt, nullopt, nullopt},
        {"inf", nullopt, nullopt, nullopt},
        {"nan", nullopt, nullopt, nullopt},
        {"1e400", nullopt, nullopt, nullopt},
        {"&H", nullopt, nullopt, nullopt},
        {"&HXYZ", nullopt, nullopt, nullopt},
        {"12abc", nullopt, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(vb::CLng(c.text), c.lng);
        EXPECT_EQ(vb::CInt(c.text), c.integer);
        EXPECT_EQ(vb::CBool(c.text), c.boolean);
        // A Variant holding the text has to give the same answer as the free function, including
        // the cases with no answer.
        EXPECT_EQ(Variant(c.text).ToLong(), c.lng);
        EXPECT_EQ(vb::IsNumeric(c.text), vb::ParseNumber(c.text).has_value());
    }
}

TEST(VariantConversions, WholeNumbersAsLongAsThroughADouble) {
    // The values sit on both sides of the 16-bit and 32-bit limits. Whole numbers and doubles must
    // agree there, also past INT32_MAX, where a plain cast to 32 bits would silently change the
    // number.
    for (int64_t v : {int64_t{INT32_MIN}, int64_t{INT32_MIN} + 1, int64_t{INT16_MIN}, int64_t{-1},
                      int64_t{0}, int64_t{1}, int64_t{INT16_MAX}, int64_t{INT32_MAX} - 1,
                      int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1, int64_t{1} << 40}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(Variant(v).ToLong(), Variant(static_cast<double>(v)).ToLong());
        // The cast to int16_t keeps the value only within this range, so the larger numbers skip
        // the check.
        if (v >= INT16_MIN && v <= INT16_MAX) {
            EXPECT_EQ(Variant(static_cast<int16_t>(v)).ToLong(), static_cast<int32_t>(v));
        }
    }
}

TEST(VariantConversions, ByType) {
    // Rounding, Boolean as -1, Empty as 0 / "" / False, Null never convertible.
    EXPECT_EQ(Variant(2.5).ToLong(), 2);
    // -3.5 lies halfway between -3 and -4 and goes to the even one, -4.
    EXPECT_EQ(Variant(-3.5).ToInt(), -4);
    EXPECT_EQ(Variant(true).ToLong(), -1);
    EXPECT_EQ(Variant(false).ToInt(), 0);
    EXPECT_EQ(Variant().ToLong(), 0);
    EXPECT_EQ(Variant().ToStr(), "");
    EXPECT_EQ(Variant().ToBool(), false);
    EXPECT_EQ(Variant::Null().ToLong(), nullopt);
    EXPECT_EQ(Variant::Null().ToStr(), nullopt);
    EXPECT_EQ(Variant::Null().ToBool(), nullopt);
    EXPECT_EQ(Variant(int16_t{0}).ToBool(), false);
    EXPECT_EQ(Variant(int32_t{-3}).ToBool(), true);
    // 40000 is a valid Long but exceeds 32767, so the conversion to Integer gives no answer
    // instead of wrapping around.
    EXPECT_EQ(Variant(40000).ToInt(), nullopt);
    // The constructor for 64-bit integers picks the stored type by size: 5 becomes a Long, while
    // 2^40 does not fit and is kept as a Double.
    EXPECT_EQ(Variant(int64_t{1} << 40).type(), VarType::Double);
    EXPECT_EQ(Variant(int64_t{5}).type(), VarType::Long);
    EXPECT_EQ(Variant(true).ToStr(), "True");
    EXPECT_EQ(Variant(false).AsString(), "False");
    // The As functions return the caller's fallback wherever the matching To function has no
    // answer, be it for Null or for text such as "abc".
    EXPECT_EQ(Variant::Null().AsString("x"), "x");
    EXPECT_EQ(Variant::Null().AsLong(9), 9);
    EXPECT_EQ(Variant("abc").AsLong(-1), -1);
    // Empty counts as numeric because it converts to 0; Null converts to nothing and does not.
    EXPECT_TRUE(Variant().IsNumeric());
    EXPECT_TRUE(Variant(" 12 ").IsNumeric());
    EXPECT_FALSE(Variant::Null().IsNumeric());
    EXPECT_FALSE(Variant("x").IsNumeric());
    EXPECT_EQ(Variant(DateTime{2024, 5, 6, 0, 0, 0}).ToStr(), "2024-05-06");
    EXPECT_EQ(Variant("2024-05-06 07:08:09").ToDate(), (DateTime{2024, 5, 6, 7, 8, 9}));
    // Raw access of the wrong type answers an empty value rather than failing.
    EXPECT_EQ(Variant(5).str(), "");
    EXPECT_TRUE(Variant("x").bytes().empty());
    EXPECT_EQ(Variant::Bytes({1, 2}).bytes(), (std::vector<uint8_t>{1, 2}));
}

TEST(VbConversions, NumberText) {
    // At most 15 significant digits are written, so a third ends after fifteen 3s. 123456789012345
    // still fits, while 1e15 needs a sixteenth digit and switches to an exponent. On the small
    // side the switch falls between 0.0001 and 0.00001. Negative zero loses its sign.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {5, "5"},
        {-12.5, "-12.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345, "123456789012345"},
        {1e15, "1E+15"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {2147483648.0, "2147483648"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(vb::NumberText(d), text) << d;
}

TEST(VbStrings, Helpers) {
    // Only ASCII letters change case; the bytes of the umlaut pass through as they are.
    EXPECT_EQ(vb::LCase("AbC-Ä"), "abc-Ä");
    EXPECT_EQ(vb::UCase("abc"), "ABC");
    EXPECT_EQ(vb::Trim("  a b  "), "a b");
    EXPECT_TRUE(vb::EqualsNoCase("KELDRIX.ASP", "keldrix.asp"));
    EXPECT_FALSE(vb::EqualsNoCase("a", "ab"));

    struct InStrCase {
        const char* text;
        const char* find;
        size_t start;
        bool noCase;
        size_t expected;
    };
    // Positions count from 1, and 0 means not found. "/forum/" has 7 characters, so the file name
    // is found at 8. A later start does not shift the count: "bc" searched from 3 is reported at
    // 5. An empty search text answers the start position itself.
    const InStrCase cases[] = {
        {"/forum/keldrix.asp", "KELDRIX.ASP", 1, true, 8},
        {"/forum/keldrix.asp", "KELDRIX.ASP", 1, false, 0},
        {"abcabc", "bc", 1, false, 2},
        {"abcabc", "bc", 3, false, 5},
        {"abc", "", 2, false, 2},
        {"abc", "c", 4, false, 0},
        {"", "a", 1, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vb::InStr(c.text, c.find, c.start, c.noCase), c.expected)
            << c.text << " / " << c.find << " from " << c.start;

    // The search goes on behind the inserted text, so doubling a quote does not find its own
    // output again.
    EXPECT_EQ(vb::Replace("a'b''c", "'", "''"), "a''b''''c");
    // Matches do not overlap: the first two letters become "b" and the third is left over.
    EXPECT_EQ(vb::Replace("aaa", "aa", "b"), "ba");
    // An empty search text matches nothing and leaves the input unchanged.
    EXPECT_EQ(vb::Replace("abc", "", "x"), "abc");
}

TEST(VbStrings, CleanTextKeepsValidUtf8AndDropsControls) {
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Control characters vanish, while broken UTF-8 is replaced so that the damage stays visible.
    // A sequence that starts well and is cut short gives one replacement: E2 82 before "z". Where
    // the second byte is already not allowed after the first, each byte counts alone, so the
    // surrogate ED A0 80 gives three.
    const Case cases[] = {
        {"plain text", "Hello, world", "Hello, world"},
        {"tab, CR and LF stay", "a\tb\r\nc", "a\tb\r\nc"},
        {"NUL goes", std::string("a\0b", 3), "ab"},
        {"other C0 controls go", "a\x01\x08\x0B\x0C\x1B\x1Fz", "az"},
        {"DEL goes", "a\x7Fz", "az"},
        {"C1 controls go", "a\xC2\x80\xC2\x9Fz", "az"},
        {"U+00A0 stays", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
        {"Latin-1 byte", "caf\xE9", "caf" + fffd},
        {"lead bytes never used", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"cut sequence is one replacement", "\xE2\x82z", fffd + "z"},
        {"cut at the end", "a\xF0\x9F\x98", "a" + fffd},
        {"a new lead byte ends a cut sequence", "\xE2\x82\xC3\xA9", fffd + "\xC3\xA9"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::CleanText(c.in), c.out) << c.what;
        // The in-place variant works on a copy, and both variants must produce the same bytes.
        std::string inPlace = c.in;
        vb::CleanTextInPlace(inPlace);
        EXPECT_EQ(inPlace, c.out) << c.what;
        // Cleaned text must pass unchanged, so callers may clean a second time without piling up
        // replacements.
        EXPECT_EQ(vb::CleanText(c.out), c.out) << c.what << " (cleaning twice)";
    }
}

TEST(VariantCompare, NumbersTextsDatesAndNull) {
    struct Case {
        Variant a, b;
        optional<int> expected;
    };
    // Texts compare without regard to case. A number against numeric text compares by value: "10"
    // is greater than 9, though as text it would sort first. True equals -1, and Empty equals both
    // 0 and the empty text. Null has no order, not even against itself, so callers must handle an
    // answer that is neither less, equal nor greater.
    const Case cases[] = {
        {Variant("Admin"), Variant("admin"), 0},
        {Variant("abc"), Variant("ABD"), -1},
        {Variant("b"), Variant("A"), 1},
        {Variant("ab"), Variant("abc"), -1},
        {Variant(2), Variant(2.0), 0},
        {Variant(2), Variant(int16_t{3}), -1},
        {Variant(true), Variant(-1), 0},
        {Variant(7), Variant("7"), 0},
        {Variant("10"), Variant(9), 1},
        {Variant(7), Variant("x"), -1},  // compared as texts "7" and "x"
        {Variant(DateTime{2024, 1, 2}), Variant("2024-01-02"), 0},
        {Variant(DateTime{2024, 1, 2}), Variant(DateTime{2024, 1, 1, 23, 0, 0}), 1},
        {Variant(), Variant(0), 0},
        {Variant(), Variant(""), 0},
        {Variant::Null(), Variant::Null(), nullopt},
        {Variant::Null(), Variant(1), nullopt},
        {Variant("x"), Variant::Null(), nullopt},
    };
    // The index, counted from 0, identifies a failing row.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Variant::Compare(cases[i].a, cases[i].b), cases[i].expected) << "case " << i;
}

TEST(DateTimeTest, OleDateRoundTrip) {
    struct Case {
        double ole;
        DateTime date;
    };
    // Day 0 is 1899-12-30 and the fraction is the time of day. The fraction counts forward for
    // negative numbers too: -1.25 is one day back, the 29th, at 06:00, not 18:00 on the 28th. In
    // the last row, 12:34:56 is 43200 + 2040 + 56 = 45296 seconds.
    const Case cases[] = {
        {0, {1899, 12, 30, 0, 0, 0}},
        {1, {1899, 12, 31, 0, 0, 0}},
        {2.5, {1900, 1, 1, 12, 0, 0}},
        {-1.25, {1899, 12, 29, 6, 0, 0}},
        {45292, {2024, 1, 1, 0, 0, 0}},
        {45351, {2024, 2, 29, 0, 0, 0}},
        {45292.0 + 45296.0 / 86400, {2024, 1, 1, 12, 34, 56}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTime::FromOle(c.ole), c.date) << c.ole;
        // The tolerance is in days; 1e-9 of a day is under a tenth of a millisecond, far below the
        // one-second step of DateTime.
        EXPECT_NEAR(c.date.ToOle(), c.ole, 1e-9) << c.date.Iso();
    }
    // Rounding to the second carries into the next day.
    EXPECT_EQ(DateTime::FromOle(45292.9999999), (DateTime{2024, 1, 2, 0, 0, 0}));
}

TEST(DateTimeTest, OleDatesOutsideTheTextRangeAreNoDates) {
    // The first and last moments of years 0 to 9999 must survive the round trip, so the limits
    // themselves belong to the range.
    const DateTime first{0, 1, 1, 0, 0, 0}, last{9999, 12, 31, 23, 59, 59};
    EXPECT_EQ(DateTime::FromOle(first.ToOle()), first);
    EXPECT_EQ(DateTime::FromOle(last.ToOle()), last);
    // The first two lie just past either end. 9.2e18 still fits a signed 64-bit integer and 9.3e18
    // does not; converting a double that does not fit is undefined behaviour in C++, so the range
    // has to be checked before any such cast. Infinity and NaN need the same care, as NaN fails
    // every ordered comparison.
    const double outside[] = {first.ToOle() - 1,
                              last.ToOle() + 1.0 / 86400,  // 10000-01-01
                              9.2e18,
                              9.3e18,
                              -9.3e18,
                              1e300,
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double ole : outside) {
        EXPECT_EQ(DateTime::FromOle(ole), std::nullopt) << ole;
        // Building a date Variant from such a number is allowed; the failure comes only when its
        // text or date is asked for.
        const Variant date = Variant::Date(ole);
        EXPECT_EQ(date.ToStr(), std::nullopt) << ole;
        EXPECT_EQ(date.ToDate(), std::nullopt) << ole;
        EXPECT_EQ(Variant(ole).ToDate(), std::nullopt) << ole;
        EXPECT_EQ(date.AsString("none"), "none") << ole;
    }
}

TEST(DateTimeTest, TextForms) {
    const DateTime noon{2024, 3, 9, 12, 5, 7}, midnight{2024, 3, 9, 0, 0, 0};
    // The general form leaves out the time at midnight, while Iso writes it always.
    EXPECT_EQ(noon.GeneralDate(), "2024-03-09 12:05:07");
    EXPECT_EQ(midnight.GeneralDate(), "2024-03-09");
    EXPECT_EQ(midnight.Iso(), "2024-03-09 00:00:00");
    EXPECT_EQ(noon.ShortDate(), "2024-03-09");
    // The fields are zero-padded to their width, and a field wider than its width is written
    // whole, as printf's "%04d" and "%02d" write them.
    const struct {
        DateTime date;
        const char* iso;
    } cases[] = {
        {{1, 1, 1, 0, 0, 0}, "0001-01-01 00:00:00"},
        {{9999, 12, 31, 23, 59, 59}, "9999-12-31 23:59:59"},
        {{12345, 1, 2, 3, 4, 5}, "12345-01-02 03:04:05"},
        {{-5, 100, 7, 8, 9, 123}, "-005-100-07 08:09:123"},
    };
    // Writing does not check the calendar, so month 100 and second 123 appear as given. The sign
    // counts towards the width: -5 in four places is "-005". ShortDate must equal the Iso text up
    // to its blank.
    for (const auto& c : cases) {
        EXPECT_EQ(c.date.Iso(), c.iso);
        EXPECT_EQ(c.date.ShortDate(), std::string(c.iso).substr(0, std::string(c.iso).find(' ')));
    }
}

TEST(DateTimeTest, Parse) {
    struct Case {
        const char* text;
        optional<DateTime> expected;
    };
    // Month, day and hour may have one digit, but the year needs four. Both date separators must
    // be the same, an hour needs its minutes, and fractions of a second are dropped. Days are
    // checked against the real month: 2000 is a leap year because it divides by 400, 1900 is not.
    const Case cases[] = {
        {"2024-03-09", DateTime{2024, 3, 9, 0, 0, 0}},
        {"2024-03-09 12:05", DateTime{2024, 3, 9, 12, 5, 0}},
        {"2024-03-09 12:05:07", DateTime{2024, 3, 9, 12, 5, 7}},
        {"2024-03-09T12:05:07.123", DateTime{2024, 3, 9, 12, 5, 7}},
        {"2024/3/9 1:05:07", DateTime{2024, 3, 9, 1, 5, 7}},
        {"#2024-03-09 12:05:07#", DateTime{2024, 3, 9, 12, 5, 7}},
        {" 2024-03-09 ", DateTime{2024, 3, 9, 0, 0, 0}},
        {"2024-02-29", DateTime{2024, 2, 29, 0, 0, 0}},
        {"2023-02-29", nullopt},
        {"1900-02-29", nullopt},
        {"2000-02-29", DateTime{2000, 2, 29, 0, 0, 0}},
        {"2024-13-01", nullopt},
        {"2024-04-31", nullopt},
        {"2024-01-01 24:00:00", nullopt},
        {"2024-01-01 10:60", nullopt},
        {"2024-01-01 10", nullopt},
        {"2024-01/01", nullopt},
        {"2024-01-01x", nullopt},
        {"24-01-01", nullopt},
        {"", nullopt},
        {"abc", nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DateTime::Parse(c.text), c.expected) << c.text;
}

TEST(DateArithmetic, DiffAndAdd) {
    using D = DateTime;
    // Minutes count the minute boundaries crossed, days the midnights.
    EXPECT_EQ(vb::DateDiffMinutes(D{2024, 1, 1, 10, 0, 59}, D{2024, 1, 1, 10, 1, 0}), 1);
    // These times are 59 seconds apart yet cross no minute boundary, while the pair above is one
    // second apart and crosses one. Dividing the seconds by 60 would give 0 for both.
    EXPECT_EQ(vb::DateDiffMinutes(D{2024, 1, 1, 10, 0, 0}, D{2024, 1, 1, 10, 0, 59}), 0);
    EXPECT_EQ(vb::DateDiffMinutes(D{2024, 1, 1, 23, 59, 0}, D{2024, 1, 2, 0, 9, 0}), 10);
    // The result is second argument minus first, so it is negative when the second is earlier.
    EXPECT_EQ(vb::DateDiffMinutes(D{2024, 1, 1, 10, 10, 0}, D{2024, 1, 1, 10, 0, 0}), -10);
    EXPECT_EQ(vb::DateDiffDays(D{2024, 1, 1, 23, 59, 59}, D{2024, 1, 2, 0, 0, 0}), 1);
    EXPECT_EQ(vb::DateDiffDays(D{2023, 1, 1}, D{2024, 1, 1}), 365);
    EXPECT_EQ(vb::DateAddDays(D{2024, 2, 28, 8, 0, 0}, 1), (D{2024, 2, 29, 8, 0, 0}));
    // 2024 has 366 days, so 365 days after 1 January is still the same year.
    EXPECT_EQ(vb::DateAddDays(D{2024, 1, 1}, 365), (D{2024, 12, 31}));
    EXPECT_EQ(vb::DateAddDays(D{2024, 3, 1}, -1), (D{2024, 2, 29}));
    // The carry runs from the minute through day and month into the year, and the 30 seconds are
    // kept.
    EXPECT_EQ(vb::DateAddMinutes(D{2024, 12, 31, 23, 55, 30}, 10), (D{2025, 1, 1, 0, 5, 30}));
    EXPECT_EQ(vb::DateAddMinutes(D{2024, 1, 1, 0, 5, 0}, -10), (D{2023, 12, 31, 23, 55, 0}));
}

TEST(VbNow, OverrideIsPerThread) {
    const DateTime fixed{2030, 6, 1, 9, 30, 0};
    // The override applies to the calling thread alone and stays until it is cleared.
    vb::SetNowOverride(fixed);
    EXPECT_EQ(vb::Now(), fixed);
    DateTime other;
    // join() comes before "other" is read, so the write in the thread has finished and the two do
    // not race.
    std::thread([&] { other = vb::Now(); }).join();
    EXPECT_NE(other, fixed);
    // A default or zero date would also differ from the fixed one; the year shows that the thread
    // got a plausible clock time.
    EXPECT_GE(other.year, 2024);
    // Cleared so that later tests on this thread see the real time again.
    vb::SetNowOverride(std::nullopt);
    EXPECT_NE(vb::Now(), fixed);
}

}  // namespace
}  // namespace kdx
