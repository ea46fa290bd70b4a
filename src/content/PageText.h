// Small text procedures the folder and message pages share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldrix {

// Where a member's text goes: a page shows it HTML-encoded (with its square brackets as
// character references, so that no later filling reads it as a token); a mail takes it as
// stored.
enum class TextUse { Page, Mail };
std::string ShownText(std::string_view stored, TextUse use);

// Replaces every occurrence of token (case-sensitive) in place; copies nothing when absent.
void ReplaceToken(std::string& text, std::string_view token, std::string_view value);
inline bool HasToken(std::string_view text, std::string_view token) {
    return text.find(token) != std::string_view::npos;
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
// The error message of a refused right as an operation reports it: the application error
// number in front of the business layer's own refusal.
std::string RefusalText();

}  // namespace keldrix
