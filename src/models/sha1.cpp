#include "models/sha1.h"

#include <fstream>
#include <vector>

#ifdef __APPLE__
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>
#endif

namespace hq {

#ifdef __APPLE__
struct Sha1::State {
  CC_SHA1_CTX context;
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
  CC_SHA1_Init(&state_->context);
}
Sha1::~Sha1() = default;

void Sha1::update(const void* data, std::size_t length) {
  CC_SHA1_Update(&state_->context, data, static_cast<CC_LONG>(length));
}

std::string Sha1::hex_digest() {
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  CC_SHA1_Final(digest, &state_->context);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}
#else
struct Sha1::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->context, EVP_sha1(), nullptr);
}
Sha1::~Sha1() = default;

void Sha1::update(const void* data, std::size_t length) {
  EVP_DigestUpdate(state_->context, data, length);
}

std::string Sha1::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}
#endif

Result<std::string> sha1_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot open " + path.string()};
  Sha1 sha1;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) sha1.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return Error{"cannot read " + path.string()};
  return sha1.hex_digest();
}

}  // namespace hq
