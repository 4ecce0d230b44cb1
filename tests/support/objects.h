// Small helpers that build objects for tests without going through the
// run-time's makers, so a test of one operation does not depend on another.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvane.h"

namespace corvane::testing {

// A kind-1 string object of count 1 in a plain malloc block, freed by the
// destructor (whatever its count then is).
class OwnedString {
 public:
  explicit OwnedString(const std::u16string& text) {
    block_ = static_cast<char*>(std::malloc(8 + 2 * (text.size() + 1)));
    auto* h = reinterpret_cast<corvane_header*>(block_);
    h->rc = CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY;
    h->meta = static_cast<uint32_t>(text.size());
    std::memcpy(block_ + 8, text.data(), 2 * text.size());
    reinterpret_cast<uint16_t*>(block_ + 8)[text.size()] = 0;
  }
  ~OwnedString() { std::free(block_); }
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  uint16_t* get() const { return reinterpret_cast<uint16_t*>(block_ + 8); }

 private:
  char* block_;
};

}  // namespace corvane::testing
