// Small text procedures the folder and message pages share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace keldrix {

// Where a member's text goes: a page shows it HTML-encoded (with its square brackets as
// character references, so that no later filling reads it as a token); a mail takes it as
// stored.
enum class TextUse { Page, Mail };
std::string ShownText(std::string_view stored, TextUse use);
// The same, appended to out.
void AppendShownText(std::string_view stored, TextUse use, std::string& out);

// Replaces every occurrence of token (case-sensitive) in place; copies nothing when absent.
void ReplaceToken(std::string& text, std::string_view token, std::string_view value);
inline bool HasToken(std::string_view text, std::string_view token) {
    return text.find(token) != std::string_view::npos;
}
// Whether the text holds a square bracket (two scans of memchr's speed).
inline bool HasBracket(std::string_view text) {
    return text.find('[') != std::string_view::npos || text.find(']') != std::string_view::npos;
}
// Which tokens of a fixed list (at most 64) a template holds, found once for a filler that
// fills many rows from it, and the template split once into literal runs and those tokens.
// A token the template lacks can still arise in a row only from a value filled in before it
// (one holding a bracket) or from a token nested in an unclosed bracket of the template
// ("[a[b]c]"); TokenFill scans for everything after the first, and a template with the second
// gets no plan at all (nor a split).
class TokenPlan {
  public:
    // The plan reads text again when filling: text must outlive it, unchanged.
    TokenPlan(std::string_view text, std::span<const std::string_view> tokens);
    bool MayHold(size_t index) const { return all_ || (present_ >> index & 1) != 0; }
    // Whether AppendTo may fill the text: it was split and holds no nested bracket.
    bool Split() const { return !all_; }
    // Split, and none of the tokens is there: every fill leaves the text as it is.
    bool HoldsNone() const { return !all_ && present_ == 0; }
    // Appends the text with every token whose bit is set in given replaced by values[index];
    // the other tokens stay as they are. This is what replacing each given token in turn gives
    // as long as no value holds a bracket (such a value could form or hide a later token).
    void AppendTo(std::string& out, std::span<const std::string_view> values, uint64_t given) const;

  private:
    struct Piece {
        uint32_t begin;
        uint32_t size;
        int32_t token;  // -1: a literal run
    };
    std::string_view text_;
    std::vector<Piece> pieces_;
    uint64_t present_ = 0;
    bool all_ = false;
};

// Fills the tokens of one text, each by ReplaceToken in the order of the calls, skipping the
// scans its plan shows to be needless; with no plan every token is looked for.
class TokenFill {
  public:
    TokenFill(std::string& text, const TokenPlan* plan) : text_(text), plan_(plan) {}
    // Whether the text holds the token (index: its place in the plan's list).
    bool Has(size_t index, std::string_view token) const {
        return (!plan_ || dirty_ || plan_->MayHold(index)) && HasToken(text_, token);
    }
    // Replaces the token by the value that value() gives, asked only when the token is there.
    template <class Value>
    void Replace(size_t index, std::string_view token, Value&& value) {
        if (!Has(index, token)) return;
        const auto v = value();
        const std::string_view text(v);
        ReplaceToken(text_, token, text);
        if (HasBracket(text)) dirty_ = true;
    }

  private:
    std::string& text_;
    const TokenPlan* plan_;
    bool dirty_ = false;  // a filled value held a bracket: every later token is looked for
};

// A filler of one token list gives its values to a sink, in the list's order:
// sink.Has(index) says whether the value is needed, sink.Put(index, value) takes it, value()
// being asked only when needed and answering a std::string or a std::string_view (one that
// stays valid until the text is filled). Two sinks take them: TokenValues, kept for one append
// of a split text, and TokenReplacer, which fills a text in place token by token.
template <size_t N>
class TokenValues {
    static_assert(N <= 64);

  public:
    explicit TokenValues(const TokenPlan& plan) : plan_(plan) {}
    bool Has(size_t index) const { return plan_.MayHold(index); }
    template <class Value>
    void Put(size_t index, Value&& value) {
        if (!Has(index)) return;
        auto v = value();
        if constexpr (std::is_same_v<decltype(v), std::string>) {
            owned_[index] = std::move(v);
            views_[index] = owned_[index];
        } else {
            views_[index] = std::string_view(v);
        }
        if (HasBracket(views_[index])) bracket_ = true;
        given_ |= uint64_t{1} << index;
    }
    // Appends the split text with the values put; false (and nothing appended) when a value
    // held a bracket, which only filling token by token gets right.
    bool AppendTo(std::string& out) const {
        if (bracket_ || !plan_.Split()) return false;
        plan_.AppendTo(out, views_, given_);
        return true;
    }

  private:
    const TokenPlan& plan_;
    std::string owned_[N];
    std::string_view views_[N];
    uint64_t given_ = 0;
    bool bracket_ = false;
};

class TokenReplacer {
  public:
    TokenReplacer(std::string& text, const TokenPlan* plan,
                  std::span<const std::string_view> tokens)
        : fill_(text, plan), tokens_(tokens) {}
    bool Has(size_t index) const { return fill_.Has(index, tokens_[index]); }
    template <class Value>
    void Put(size_t index, Value&& value) {
        fill_.Replace(index, tokens_[index], std::forward<Value>(value));
    }

  private:
    TokenFill fill_;
    std::span<const std::string_view> tokens_;
};

// Appends text (planned for tokens) with the values put(sink) gives: in one pass over the
// plan's pieces where that gives what replacing each token in turn gives, else filled token by
// token on a copy.
template <size_t N, class Put>
void AppendFilled(std::string& out, std::string_view text, const TokenPlan& plan,
                  const std::string_view (&tokens)[N], Put&& put) {
    if (plan.Split()) {
        TokenValues<N> values(plan);
        put(values);
        if (values.AppendTo(out)) return;
    }
    std::string copy(text);
    TokenReplacer sink(copy, &plan, tokens);
    put(sink);
    out += copy;
}

// The same on a text of its own, planned here; scratch is a buffer the caller reuses (its
// content is lost).
template <size_t N, class Put>
void FillTokens(std::string& text, const std::string_view (&tokens)[N], Put&& put,
                std::string& scratch) {
    if (text.find('[') == std::string::npos) return;
    const TokenPlan plan(text, tokens);
    if (plan.HoldsNone()) return;
    scratch.clear();
    AppendFilled(scratch, text, plan, tokens, std::forward<Put>(put));
    text.swap(scratch);
}

// "..." for the line number -1, else the number in decimal.
std::string LineText(int32_t lineNumber);
// The id an item of an open path names: the whole-number part of a numeric item, nullopt
// for an empty or non-numeric one.
std::optional<int32_t> OpenPathID(std::string_view item);
// The number at the start of a text, rounded to the nearest whole number (halves to the even
// neighbour); 0 when the text does not begin with a number. Clamped to 32 bits.
int32_t LeadingNumber(std::string_view text);
// The text repeated count times.
std::string Repeat(std::string_view text, int32_t count);

// One depth of an outline as its walk stands in it: the open path down to it, its indent, the
// open id of the depth, and its collapse link with that path filled in.
struct OutlineLevel {
    std::string path;
    std::string indent;
    std::optional<int32_t> openID;
    std::string collapse;
};
// The error message of a refused right as an operation reports it: the application error
// number in front of the business layer's own refusal.
std::string RefusalText();

}  // namespace keldrix
