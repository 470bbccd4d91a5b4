// SHA-1 from Apple's CommonCrypto (the build picks this file on Apple systems).
#include <CommonCrypto/CommonDigest.h>

#include "models/sha1.h"

namespace hq {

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
  return hex_of(digest, sizeof digest);
}

}  // namespace hq
