// SHA-1 from OpenSSL's libcrypto, which libcurl brings along (the build picks this file on
// systems other than Apple's).
#include <openssl/evp.h>

#include "models/sha1.h"

namespace hq {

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
  return hex_of(digest, length);
}

}  // namespace hq
