#include "platform/variant/variant.h"

#include <time.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <mutex>

namespace kdx {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// 1899-12-30, day 0 of the OLE automation date, counted from 1970-01-01.
const int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);

int64_t DayNumber(const DateTime& d) {
    return DaysFromCivil(d.year, d.month, d.day) - kOleEpoch;
}

DateTime FromDayAndSeconds(int64_t day, int64_t seconds) {
    DateTime out;
    CivilFromDays(day + kOleEpoch, out.year, out.month, out.day);
    out.hour = static_cast<int>(seconds / 3600);
    out.minute = static_cast<int>(seconds / 60 % 60);
    out.second = static_cast<int>(seconds % 60);
    return out;
}

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Nearest whole number, halves to the even neighbour (banker's rounding, as VB's CLng).
double RoundHalfEven(double d) {
    const double fl = std::floor(d);
    const double diff = d - fl;
    if (diff > 0.5) return fl + 1;
    if (diff < 0.5) return fl;
    return std::fmod(fl, 2.0) == 0 ? fl : fl + 1;
}

std::optional<int64_t> RoundToRange(double d, int64_t lo, int64_t hi) {
    if (!std::isfinite(d)) return std::nullopt;
    const double r = RoundHalfEven(d);
    if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) return std::nullopt;
    return static_cast<int64_t>(r);
}

// "&H" hex text: up to four digits read as a 16-bit value, up to eight as a 32-bit value
// (two's complement, as VB reads hex literals); longer texts overflow.
std::optional<double> ParseHex(std::string_view s) {
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(digit);
    }
    if (s.size() <= 4) return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(v)));
    return static_cast<double>(static_cast<int32_t>(v));
}

// Decimal text: sign, digits with an optional point, optional exponent. Nothing else.
bool IsDecimalText(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == s.size();
}

thread_local std::optional<DateTime> t_nowOverride;
std::atomic<bool> g_processNowSet{false};
std::mutex g_processNowMutex;
DateTime g_processNow;

const std::string kEmptyString;
const std::vector<uint8_t> kEmptyBytes;

}  // namespace

// ---- DateTime ----

std::optional<DateTime> DateTime::FromOle(double ole) {
    // The dates the text forms can write: 0000-01-01 to 9999-12-31 23:59:59.
    static const int64_t kFirstDay = DaysFromCivil(0, 1, 1) - kOleEpoch;
    static const int64_t kEndDay = DaysFromCivil(10000, 1, 1) - kOleEpoch;
    if (!std::isfinite(ole) || ole <= kFirstDay - 1.0 || ole >= kEndDay + 1.0) return std::nullopt;
    // The whole part counts days (towards zero), the fraction is the time of day whatever
    // the sign: -1.25 is 1899-12-29 06:00.
    double whole = std::trunc(ole);
    int64_t day = static_cast<int64_t>(whole);
    int64_t seconds = static_cast<int64_t>(std::llround(std::fabs(ole - whole) * 86400.0));
    if (seconds >= 86400) {
        seconds -= 86400;
        day += 1;
    }
    if (day < kFirstDay || day >= kEndDay) return std::nullopt;
    return FromDayAndSeconds(day, seconds);
}

double DateTime::ToOle() const {
    const double day = static_cast<double>(DayNumber(*this));
    const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
    return day >= 0 ? day + time : day - time;
}

namespace {

// Appends the fields, each in at least its width of digits with the separator before it, as
// printf's "%0*d" writes them (without printf while a field fits its width).
void AppendFields(std::string& out, std::initializer_list<std::pair<int, char>> fields,
                  int firstWidth) {
    int width = firstWidth;
    for (auto [n, separator] : fields) {
        if (separator) out += separator;
        if (n < 0 || n >= (width == 4 ? 10000 : 100)) {
            char buf[16];
            snprintf(buf, sizeof buf, "%0*d", width, n);
            out += buf;
        } else {
            char digits[4];
            for (int k = width - 1; k >= 0; --k, n /= 10)
                digits[k] = static_cast<char>('0' + n % 10);
            out.append(digits, static_cast<size_t>(width));
        }
        width = 2;
    }
}

}  // namespace

std::string DateTime::ShortDate() const {
    std::string out;
    out.reserve(10);
    AppendFields(out, {{year, 0}, {month, '-'}, {day, '-'}}, 4);
    return out;
}

std::string DateTime::Iso() const {
    std::string out;
    out.reserve(19);
    AppendFields(
        out, {{year, 0}, {month, '-'}, {day, '-'}, {hour, ' '}, {minute, ':'}, {second, ':'}}, 4);
    return out;
}

std::string DateTime::GeneralDate() const {
    if (hour == 0 && minute == 0 && second == 0) return ShortDate();
    return Iso();
}

std::optional<DateTime> DateTime::Parse(std::string_view text) {
    std::string_view s = TrimBlanks(text);
    if (s.size() >= 2 && s.front() == '#' && s.back() == '#')
        s = TrimBlanks(s.substr(1, s.size() - 2));
    size_t i = 0;
    auto number = [&](size_t minDigits, size_t maxDigits, int& out) {
        size_t start = i;
        int v = 0;
        while (i < s.size() && i - start < maxDigits && s[i] >= '0' && s[i] <= '9')
            v = v * 10 + (s[i++] - '0');
        out = v;
        return i - start >= minDigits;
    };
    DateTime d;
    if (!number(4, 4, d.year)) return std::nullopt;
    if (i >= s.size() || (s[i] != '-' && s[i] != '/')) return std::nullopt;
    const char sep = s[i++];
    if (!number(1, 2, d.month)) return std::nullopt;
    if (i >= s.size() || s[i++] != sep) return std::nullopt;
    if (!number(1, 2, d.day)) return std::nullopt;
    if (i < s.size()) {
        if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
        ++i;
        while (s[i - 1] == ' ' && i < s.size() && s[i] == ' ') ++i;
        if (!number(1, 2, d.hour)) return std::nullopt;
        if (i >= s.size() || s[i++] != ':') return std::nullopt;
        if (!number(2, 2, d.minute)) return std::nullopt;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!number(2, 2, d.second)) return std::nullopt;
            if (i < s.size() && s[i] == '.') {
                // Fractions of a second are dropped: dates are kept to the second.
                ++i;
                size_t start = i;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
                if (i == start) return std::nullopt;
            }
        }
        if (i != s.size()) return std::nullopt;
    }
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month))
        return std::nullopt;
    if (d.hour > 23 || d.minute > 59 || d.second > 59) return std::nullopt;
    return d;
}

// ---- Variant ----

Variant Variant::Null() {
    Variant v;
    v.type_ = VarType::Null;
    return v;
}
Variant::Variant(bool b) : type_(VarType::Boolean), v_(b) {}
Variant::Variant(int16_t i) : type_(VarType::Integer), v_(static_cast<int64_t>(i)) {}
Variant::Variant(int32_t l) : type_(VarType::Long), v_(static_cast<int64_t>(l)) {}
Variant::Variant(int64_t l) {
    if (l >= std::numeric_limits<int32_t>::min() && l <= std::numeric_limits<int32_t>::max()) {
        type_ = VarType::Long;
        v_ = l;
    } else {
        type_ = VarType::Double;
        v_ = static_cast<double>(l);
    }
}
Variant::Variant(double d) : type_(VarType::Double), v_(d) {}
Variant::Variant(const char* s) : type_(VarType::String), v_(std::string(s ? s : "")) {}
Variant::Variant(std::string s) : type_(VarType::String), v_(std::move(s)) {}
Variant::Variant(std::string_view s) : type_(VarType::String), v_(std::string(s)) {}
Variant::Variant(const DateTime& d) : type_(VarType::Date), v_(d.ToOle()) {}

Variant Variant::Bytes(std::vector<uint8_t> b) {
    Variant v;
    v.type_ = VarType::Bytes;
    v.v_ = std::move(b);
    return v;
}

Variant Variant::Date(double ole) {
    Variant v;
    v.type_ = VarType::Date;
    v.v_ = ole;
    return v;
}

bool Variant::IsNumeric() const {
    switch (type_) {
        case VarType::Empty:
        case VarType::Boolean:
        case VarType::Integer:
        case VarType::Long:
        case VarType::Double:
            return true;
        case VarType::String:
            return vb::IsNumeric(std::get<std::string>(v_));
        default:
            return false;
    }
}

std::optional<double> Variant::ToDouble() const {
    switch (type_) {
        case VarType::Empty:
            return 0.0;
        case VarType::Boolean:
            return std::get<bool>(v_) ? -1.0 : 0.0;
        case VarType::Integer:
        case VarType::Long:
            return static_cast<double>(std::get<int64_t>(v_));
        case VarType::Double:
        case VarType::Date:
            return std::get<double>(v_);
        case VarType::String:
            return vb::ParseNumber(std::get<std::string>(v_));
        default:
            return std::nullopt;
    }
}

std::optional<bool> Variant::ToBool() const {
    switch (type_) {
        case VarType::Boolean:
            return std::get<bool>(v_);
        case VarType::String:
            return vb::CBool(std::get<std::string>(v_));
        case VarType::Null:
        case VarType::Bytes:
            return std::nullopt;
        default: {
            auto d = ToDouble();
            if (!d) return std::nullopt;
            return *d != 0;
        }
    }
}

std::optional<int32_t> Variant::ToLong() const {
    // A whole number is its own value: the rounding through a double below gives the same.
    if (type_ == VarType::Integer || type_ == VarType::Long) {
        const int64_t v = std::get<int64_t>(v_);
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        return static_cast<int32_t>(v);
    }
    auto d = ToDouble();
    if (!d) return std::nullopt;
    auto r =
        RoundToRange(*d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!r) return std::nullopt;
    return static_cast<int32_t>(*r);
}

std::optional<int16_t> Variant::ToInt() const {
    auto d = ToDouble();
    if (!d) return std::nullopt;
    auto r =
        RoundToRange(*d, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
    if (!r) return std::nullopt;
    return static_cast<int16_t>(*r);
}

std::optional<std::string> Variant::ToStr() const {
    switch (type_) {
        case VarType::Empty:
            return std::string();
        case VarType::Null:
            return std::nullopt;
        case VarType::Boolean:
            return vb::BoolText(std::get<bool>(v_));
        case VarType::Integer:
        case VarType::Long:
            return std::to_string(std::get<int64_t>(v_));
        case VarType::Double:
            return vb::NumberText(std::get<double>(v_));
        case VarType::Date: {
            const auto date = DateTime::FromOle(std::get<double>(v_));
            if (!date) return std::nullopt;
            return date->GeneralDate();
        }
        case VarType::String:
            return std::get<std::string>(v_);
        case VarType::Bytes: {
            const auto& b = std::get<std::vector<uint8_t>>(v_);
            return std::string(b.begin(), b.end());
        }
    }
    return std::nullopt;
}

std::optional<DateTime> Variant::ToDate() const {
    switch (type_) {
        case VarType::String:
            return DateTime::Parse(std::get<std::string>(v_));
        case VarType::Null:
        case VarType::Bytes:
            return std::nullopt;
        default: {
            auto d = ToDouble();
            if (!d) return std::nullopt;
            return DateTime::FromOle(*d);  // nullopt outside the date range
        }
    }
}

std::string Variant::AsString(std::string_view fallback) const {
    auto s = ToStr();
    return s ? *s : std::string(fallback);
}
int32_t Variant::AsLong(int32_t fallback) const {
    return ToLong().value_or(fallback);
}
bool Variant::AsBool(bool fallback) const {
    return ToBool().value_or(fallback);
}
double Variant::AsDouble(double fallback) const {
    return ToDouble().value_or(fallback);
}

const std::string& Variant::str() const {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    return kEmptyString;
}

const std::vector<uint8_t>& Variant::bytes() const {
    if (auto* b = std::get_if<std::vector<uint8_t>>(&v_)) return *b;
    return kEmptyBytes;
}

std::optional<int> Variant::Compare(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) return std::nullopt;
    auto sign = [](double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); };
    auto textCompare = [](std::string_view x, std::string_view y) {
        const size_t n = std::min(x.size(), y.size());
        for (size_t i = 0; i < n; ++i) {
            const unsigned char cx = static_cast<unsigned char>(Lower(x[i]));
            const unsigned char cy = static_cast<unsigned char>(Lower(y[i]));
            if (cx != cy) return cx < cy ? -1 : 1;
        }
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    };
    const bool aText = a.type_ == VarType::String, bText = b.type_ == VarType::String;
    if (a.type_ == VarType::Bytes || b.type_ == VarType::Bytes) {
        if (a.type_ != b.type_) return std::nullopt;
        const auto &x = a.bytes(), &y = b.bytes();
        return x < y ? -1 : (x == y ? 0 : 1);
    }
    if (aText && bText) return textCompare(a.str(), b.str());
    if (!aText && !bText) return sign(*a.ToDouble(), *b.ToDouble());
    // A number or date against a text: by value when the text reads as one, else as texts.
    const Variant& other = aText ? b : a;
    const Variant& text = aText ? a : b;
    std::optional<double> tv;
    if (other.type_ == VarType::Date) {
        if (auto d = DateTime::Parse(text.str())) tv = d->ToOle();
    } else if (other.type_ == VarType::Empty) {
        return aText ? textCompare(text.str(), "") : textCompare("", text.str());
    } else {
        tv = vb::ParseNumber(text.str());
    }
    if (tv) return aText ? sign(*tv, *other.ToDouble()) : sign(*other.ToDouble(), *tv);
    const std::string os = other.AsString();
    return aText ? textCompare(text.str(), os) : textCompare(os, text.str());
}

// ---- vb ----

namespace vb {

std::optional<double> ParseNumber(std::string_view text) {
    std::string_view s = TrimBlanks(text);
    if (s.size() > 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h')) return ParseHex(s.substr(2));
    if (!IsDecimalText(s)) return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    double d = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), d);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

bool IsNumeric(std::string_view text) {
    return ParseNumber(text).has_value();
}

std::optional<int32_t> CLng(std::string_view text) {
    auto d = ParseNumber(text);
    if (!d) return std::nullopt;
    auto r =
        RoundToRange(*d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!r) return std::nullopt;
    return static_cast<int32_t>(*r);
}

std::optional<int16_t> CInt(std::string_view text) {
    auto d = ParseNumber(text);
    if (!d) return std::nullopt;
    auto r =
        RoundToRange(*d, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
    if (!r) return std::nullopt;
    return static_cast<int16_t>(*r);
}

std::optional<bool> CBool(std::string_view text) {
    std::string_view s = TrimBlanks(text);
    if (EqualsNoCase(s, "True")) return true;
    if (EqualsNoCase(s, "False")) return false;
    auto d = ParseNumber(s);
    if (!d) return std::nullopt;
    return *d != 0;
}

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

std::string NumberText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    if (d == 0) return "0";  // also -0
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
    std::string out(buf, res.ptr);
    // VB writes the exponent as "E+15" / "E-05".
    for (char& c : out)
        if (c == 'e') c = 'E';
    return out;
}

std::string LCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

std::string UCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Upper(c);
    return out;
}

std::string Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

namespace {

// Walks a text as CleanText reads it. With out null it only answers whether the text is
// already clean; otherwise it appends the cleaned text to *out (and answers the same).
bool CleanWalk(std::string_view text, std::string* out) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    bool clean = true;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
            if (control)
                clean = false;
            else if (out)
                out->push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The continuation bytes a lead byte needs, and the range its first one must fall in
        // (which rules out overlong forms, surrogates and values past U+10FFFF).
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        size_t j = i + 1;
        bool valid = need > 0;
        for (int k = 0; k < need; ++k, ++j) {
            const unsigned char b = j < n ? static_cast<unsigned char>(text[j]) : 0;
            if (j >= n || b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) {
                valid = false;
                break;
            }
        }
        if (!valid) {
            // The lead byte and the continuation bytes read so far become one U+FFFD.
            clean = false;
            if (out) out->append(kReplacement);
        } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            clean = false;  // a C1 control, U+0080 to U+009F
        } else if (out) {
            out->append(text.substr(i, j - i));
        }
        i = j;
    }
    return clean;
}

}  // namespace

std::string CleanText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    CleanWalk(text, &out);
    return out;
}

void CleanTextInPlace(std::string& text) {
    if (CleanWalk(text, nullptr)) return;
    text = CleanText(text);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

size_t InStr(std::string_view text, std::string_view find, size_t start, bool noCase) {
    if (start < 1) start = 1;
    if (start > text.size() + 1) return 0;
    if (find.empty()) return start;
    if (find.size() > text.size()) return 0;
    for (size_t i = start - 1; i + find.size() <= text.size(); ++i) {
        bool match = true;
        for (size_t j = 0; j < find.size(); ++j) {
            const char x = text[i + j], y = find[j];
            if (noCase ? Lower(x) != Lower(y) : x != y) {
                match = false;
                break;
            }
        }
        if (match) return i + 1;
    }
    return 0;
}

void ReplaceAll(std::string& text, std::string_view find, std::string_view with) {
    if (find.empty()) return;
    size_t hit = text.find(find);
    if (hit == std::string::npos) return;
    auto inText = [&text](std::string_view part) {
        return std::less_equal<const char*>()(text.data(), part.data()) &&
               std::less<const char*>()(part.data(), text.data() + text.size());
    };
    if (find.size() == with.size() && !inText(find) && !inText(with)) {
        // In place: the text keeps its length.
        do {
            text.replace(hit, find.size(), with);
            hit = text.find(find, hit + with.size());
        } while (hit != std::string::npos);
        return;
    }
    // The text before the first occurrence is copied once, and nothing is searched twice.
    std::string out;
    out.reserve(text.size() + (with.size() > find.size() ? with.size() - find.size() : 0));
    size_t pos = 0;
    do {
        out.append(text, pos, hit - pos);
        out.append(with);
        pos = hit + find.size();
        hit = text.find(find, pos);
    } while (hit != std::string::npos);
    out.append(text, pos, std::string::npos);
    text.swap(out);
}

std::string Replace(std::string_view text, std::string_view find, std::string_view with) {
    if (find.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t hit = text.find(find, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(with);
        pos = hit + find.size();
    }
    out.append(text.substr(pos));
    return out;
}

DateTime Now() {
    if (t_nowOverride) return *t_nowOverride;
    if (g_processNowSet.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_processNowMutex);
        if (g_processNowSet.load(std::memory_order_relaxed)) return g_processNow;
    }
    const time_t t = time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    DateTime d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
    return d;
}

void SetNowOverride(std::optional<DateTime> now) {
    t_nowOverride = now;
}

void SetProcessNowOverride(std::optional<DateTime> now) {
    std::lock_guard lock(g_processNowMutex);
    if (now) g_processNow = *now;
    g_processNowSet.store(now.has_value(), std::memory_order_release);
}

int64_t DateDiffMinutes(const DateTime& a, const DateTime& b) {
    const int64_t ma = DayNumber(a) * 1440 + a.hour * 60 + a.minute;
    const int64_t mb = DayNumber(b) * 1440 + b.hour * 60 + b.minute;
    return mb - ma;
}

int64_t DateDiffDays(const DateTime& a, const DateTime& b) {
    return DayNumber(b) - DayNumber(a);
}

DateTime DateAddDays(const DateTime& d, int64_t days) {
    DateTime out = FromDayAndSeconds(DayNumber(d) + days, 0);
    out.hour = d.hour;
    out.minute = d.minute;
    out.second = d.second;
    return out;
}

DateTime DateAddMinutes(const DateTime& d, int64_t minutes) {
    const int64_t total = DayNumber(d) * 1440 + d.hour * 60 + d.minute + minutes;
    int64_t day = total / 1440, rest = total % 1440;
    if (rest < 0) {
        rest += 1440;
        day -= 1;
    }
    DateTime out = FromDayAndSeconds(day, rest * 60);
    out.second = d.second;
    return out;
}

}  // namespace vb

}  // namespace kdx
