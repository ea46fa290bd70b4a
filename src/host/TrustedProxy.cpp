/*
 * Works out which address a request came from when reverse proxies may stand in between. Canonical
 * brings addresses into one spelling, so that Trusted can compare plain strings, and ClientAddress
 * starts at the peer and walks the forwarded entries from the right for as long as the hop is a
 * trusted proxy. Nothing is kept between calls.
 */
#include "host/TrustedProxy.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

namespace kdx::host {

namespace {

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The address in its plain form (an IPv4-mapped IPv6 address as IPv4), or none. A bracketed
// IPv6 address is taken without its brackets.
std::optional<std::string> Canonical(std::string_view text) {
    std::string s(Trimmed(text));
    if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, s.c_str(), bytes) == 1) {
        inet_ntop(AF_INET, bytes, out, sizeof out);
        return std::string(out);
    }
    if (inet_pton(AF_INET6, s.c_str(), bytes) != 1) return std::nullopt;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The last four of the 16 bytes of a mapped address are the IPv4 address itself.
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0)
        inet_ntop(AF_INET, bytes + 12, out, sizeof out);
    else
        inet_ntop(AF_INET6, bytes, out, sizeof out);
    return std::string(out);
}

// The address must already be in Canonical's form, since only the list's entries are converted
// here. A list entry that is no address gives none, which equals no string and so matches nothing.
bool Trusted(const std::string& address, const std::vector<std::string>& trustedProxies) {
    for (const std::string& proxy : trustedProxies)
        if (Canonical(proxy) == address) return true;
    return false;
}

}  // namespace

bool ValidProxyAddress(std::string_view text) {
    return Canonical(text).has_value();
}

std::string ClientAddress(std::string_view peer, const std::vector<std::string>& forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
    std::optional<std::string> hop = Canonical(peer);
    if (!hop || trustedProxies.empty() || !Trusted(*hop, trustedProxies)) return std::string(peer);
    // Each proxy appends the address it was reached from: the right end is the nearest.
    std::vector<std::string_view> entries;
    // The views in entries point into forwardedFor, which outlives them. A trailing comma or an
    // empty header gives one empty piece, which is skipped.
    for (const std::string& header : forwardedFor)
        for (size_t start = 0; start <= header.size();) {
            size_t comma = header.find(',', start);
            if (comma == std::string::npos) comma = header.size();
            std::string_view entry = Trimmed(std::string_view(header).substr(start, comma - start));
            if (!entry.empty()) entries.push_back(entry);
            start = comma + 1;
        }
    // With entries A, B, C where B and C are trusted, hop becomes C, then B, then A, and the walk
    // stops. If all are trusted the leftmost is the answer, and without entries it is the peer.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::optional<std::string> address = Canonical(*it);
        if (!address) break;
        hop = address;
        if (!Trusted(*hop, trustedProxies)) break;
    }
    return *hop;
}

}  // namespace kdx::host
