/*
 * Supplies the text steps behind filling page templates: showing member text, splitting a template
 * at its tokens, and reading numbers out of text. TokenPlan scans a template once and notes the
 * literal runs and the listed tokens; AppendTo then writes a row from those pieces without
 * searching again. A plan that cannot split its text sets all_, so that MayHold answers true for
 * every token and fillers replace token by token. The number readers answer 0 or nullopt for text
 * they cannot read.
 */
#include "content/PageText.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "frame/AppError.h"
#include "frame/mglobal.h"
#include "members/MemberText.h"
#include "platform/variant/variant.h"

namespace keldrix {

std::string ShownText(std::string_view stored, TextUse use) {
    return use == TextUse::Page ? MemberText(stored) : std::string(stored);
}

void AppendShownText(std::string_view stored, TextUse use, std::string& out) {
    if (use == TextUse::Page)
        mglobal::AppendHtmlEncodedMemberText(stored, out);
    else
        out.append(stored);
}

void ReplaceToken(std::string& text, std::string_view token, std::string_view value) {
    kdx::vb::ReplaceAll(text, token, value);
}

TokenPlan::TokenPlan(std::string_view text, std::span<const std::string_view> tokens)
    : text_(text) {
    // present_ and given have one bit per token, which allows 64, and a Piece stores 32-bit
    // offsets; beyond either limit the text is not split.
    if (tokens.size() > 64 || text.size() > UINT32_MAX) {
        all_ = true;
        return;
    }
    // The tokens of each length below 64, and whether any is longer: a bracketed run is
    // compared only with the tokens of its length.
    uint64_t ofLength[64] = {};
    uint64_t longer = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const size_t n = tokens[i].size();
        (n < 64 ? ofLength[n] : longer) |= uint64_t{1} << i;
    }
    size_t literal = 0;  // where the literal run before the next token starts
    // One pass over the bracketed runs of the text. A '[' opened again before it closes: a
    // token filled inside it could join its neighbours into another.
    for (size_t open = text.find('['); open != std::string_view::npos;) {
        const size_t next = text.find(']', open + 1);
        // The next '[' opens a nested run when it comes before the ']'; a '[' with no ']'
        // after it ends the runs.
        const size_t following = text.find('[', open + 1);
        if (following < next) {
            all_ = true;
            pieces_.clear();
            return;
        }
        if (next == std::string_view::npos) break;
        const std::string_view run = text.substr(open, next - open + 1);
        // Each turn tries the lowest set bit and then clears it, so the earlier place wins if a
        // token is listed twice. A run that matches none leaves literal where it is and so becomes
        // part of the next literal piece.
        for (uint64_t candidates = run.size() < 64 ? ofLength[run.size()] : longer; candidates != 0;
             candidates &= candidates - 1) {
            const int32_t index = std::countr_zero(candidates);
            if (run != tokens[static_cast<size_t>(index)]) continue;
            if (pieces_.empty()) pieces_.reserve(16);
            present_ |= uint64_t{1} << index;
            if (open > literal)
                pieces_.push_back(
                    {static_cast<uint32_t>(literal), static_cast<uint32_t>(open - literal), -1});
            // For "Hi [a]!" with "[a]" as token 0 the pieces are (0, 3, -1), (3, 3, 0) and, after
            // the loop, (6, 1, -1).
            pieces_.push_back(
                {static_cast<uint32_t>(open), static_cast<uint32_t>(run.size()), index});
            literal = next + 1;
            break;
        }
        open = following;
    }
    if (text.size() > literal)
        pieces_.push_back(
            {static_cast<uint32_t>(literal), static_cast<uint32_t>(text.size() - literal), -1});
}

void TokenPlan::AppendTo(std::string& out, std::span<const std::string_view> values,
                         uint64_t given) const {
    for (const Piece& p : pieces_) {
        if (p.token >= 0 && (given >> p.token & 1) != 0)
            out.append(values[static_cast<size_t>(p.token)]);
        else
            out.append(text_.substr(p.begin, p.size));
    }
}

std::string LineText(int32_t lineNumber) {
    return lineNumber == -1 ? "..." : std::to_string(lineNumber);
}

std::optional<int32_t> OpenPathID(std::string_view item) {
    if (item.empty() || !kdx::vb::IsNumeric(item)) return std::nullopt;
    auto number = kdx::vb::ParseNumber(item);
    // A NaN would pass both range tests below, as its comparisons are false, and casting it is
    // undefined.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    // The fraction is cut toward zero before the range test: 12.7 gives 12 and -3.9 gives -3.
    double whole = std::trunc(*number);
    if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(whole);
}

int32_t LeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return 0;
    // Only the scanned run goes to strtod, so an exponent is not read: "1e5" gives 1. "2.5 MB"
    // gives 2 and "3.5" gives 4.
    std::string number(text.substr(start, i - start));
    double value = std::nearbyint(std::strtod(number.c_str(), nullptr));  // halves to even
    // Clamped before the cast, which is undefined for a double outside the 32-bit range.
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

std::string Repeat(std::string_view text, int32_t count) {
    std::string out;
    for (int32_t k = 0; k < count; ++k) out += text;
    return out;
}

std::string RefusalText() {
    return ErrorTextOf([] {
        // The refusal is produced here by the steps themselves, Refuse first and then
        // RaiseIfFailed, and ErrorTextOf turns the callable into the text.
        ErrorKeeper keeper;
        keeper.Refuse();
        keeper.RaiseIfFailed();
    });
}

}  // namespace keldrix
