// The two pieces every browser sign-in starts with: a fresh PKCE verifier with its S256 challenge,
// and the provider's login page on the coordinator. Neither touches the network or any store.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace signin {

// 43 base64url characters each. The verifier goes only into the code exchange's body.
struct PkcePair {
  std::string verifier;
  std::string challenge;
};

// base64url (unpadded) of SHA-256 of the verifier's bytes.
std::string pkce_challenge(std::string_view verifier);

// The verifier is 32 bytes from two random UUIDs.
base::Result<PkcePair> pkce_pair();

// "{base}{provider path}?redirect=…&code_challenge=…&code_challenge_method=S256[&fresh=1]".
// The provider is trimmed and its ASCII letters lowered; "unsupported sign-in provider" for any
// name but google, apple and email; "bad coordinator url: {}" when base plus path is no URL.
base::Result<std::string> login_url(std::string_view base, std::string_view provider,
                                    std::string_view redirect, std::string_view code_challenge, bool fresh);

}  // namespace signin
