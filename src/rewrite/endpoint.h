#pragma once
// A rewrite endpoint's address: read with curl's own parser (the one that then connects), its
// origin, and whether it is on this computer.

#include <optional>
#include <string>
#include <string_view>

#include "base/input_limits.h"
#include "base/result.h"

namespace hq {

struct Endpoint {
  std::string url;     // as curl normalised it
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address in brackets
  std::string port;    // always given, the scheme's default when the address has none
  bool local = false;  // "localhost" or a loopback address

  // "scheme://host:port": what the user confirms before words go to another computer.
  std::string origin() const { return scheme + "://" + host + ":" + port; }
};

// An http or https address with a host and no user name or password in it (a key goes into the
// key file, never into the address, which the settings file and the windows show).
Result<Endpoint> parse_endpoint(std::string_view url);

// "localhost" and the loopback addresses (127.0.0.0/8, ::1 and ::ffff:127.x.y.z).
bool is_local_host(std::string_view host);

// The endpoint words may be sent to: a local one always; another only when its origin is the
// one the user confirmed (compared after both are normalised, so "http://h" equals "http://h:80").
// Decided from the address alone, before any connection.
Result<Endpoint> allowed_endpoint(std::string_view url,
                                  const std::optional<std::string>& confirmed_origin);

}  // namespace hq
