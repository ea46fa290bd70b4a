// The client's address behind a reverse proxy.
//
// Contract:
//  - ClientAddress answers the connection's own address unless that address is one of the
//    trusted proxies; from a trusted proxy it answers the nearest address of X-Forwarded-For
//    (all its headers, read from the right) that is not itself a trusted proxy. An entry that
//    is no IP address ends the walk at the hop before it. Addresses compare as addresses
//    ("::ffff:127.0.0.1" is 127.0.0.1) and are answered in their plain text form.
//  - ValidProxyAddress tells whether a text names one IPv4 or IPv6 address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kdx::host {

bool ValidProxyAddress(std::string_view text);
std::string ClientAddress(std::string_view peer, const std::vector<std::string>& forwardedFor,
                          const std::vector<std::string>& trustedProxies);

}  // namespace kdx::host
