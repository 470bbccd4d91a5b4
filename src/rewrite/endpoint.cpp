#include "rewrite/endpoint.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "base/input_limits.h"
#include "base/utf8.h"

namespace hq {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

Error not_an_address(std::string_view url, std::string_view why) {
  return Error{"The rewrite endpoint " + echoed(url) + " is not a usable http or https address (" +
               std::string(why) + ")."};
}

}  // namespace

bool is_local_host(std::string_view host) {
  const std::string name = ascii_lowercase(host);
  if (name == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  std::string bare = name;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return false;
  static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(v6.s6_addr, loopback, 16) == 0) return true;
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(v6.s6_addr, mapped, 12) == 0 && v6.s6_addr[12] == 127;
}

Result<Endpoint> parse_endpoint(std::string_view url) {
  if (url.size() > kMaxRewriteEndpointBytes)
    return not_an_address(url,
                          "longer than " + std::to_string(kMaxRewriteEndpointBytes) + " bytes");
  UrlHandle handle(curl_url());
  if (!handle) return not_an_address(url, "out of memory");
  const std::string text(url);
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
      code != CURLUE_OK)
    return not_an_address(url, curl_url_strerror(code));
  Endpoint endpoint;
  endpoint.scheme = ascii_lowercase(url_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  if (endpoint.scheme != "http" && endpoint.scheme != "https")
    return not_an_address(url, "only http and https are used");
  if (url_part(handle.get(), CURLUPART_USER) || url_part(handle.get(), CURLUPART_PASSWORD))
    // Not repeated: the password is in it.
    return Error{
        "The rewrite endpoint's address holds a name or password, which would be stored "
        "in the clear: give a key instead."};
  endpoint.host = ascii_lowercase(url_part(handle.get(), CURLUPART_HOST).value_or(""));
  if (endpoint.host.empty()) return not_an_address(url, "it has no host");
  endpoint.port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  endpoint.url = url_part(handle.get(), CURLUPART_URL).value_or(text);
  endpoint.local = is_local_host(endpoint.host);
  return endpoint;
}

Result<Endpoint> allowed_endpoint(std::string_view url,
                                  const std::optional<std::string>& confirmed_origin) {
  auto endpoint = parse_endpoint(url);
  if (!endpoint || endpoint.value().local) return endpoint;
  const std::string origin = endpoint.value().origin();
  if (confirmed_origin) {
    auto confirmed = parse_endpoint(*confirmed_origin);
    if (confirmed && confirmed.value().origin() == origin) return endpoint;
  }
  return Error{"The rewrite endpoint " + echoed(origin) +
               " is not on this computer, and sending your words there has not been confirmed "
               "in the Modes tab."};
}

}  // namespace hq
