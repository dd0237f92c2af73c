// The PKCE pair and the login URLs of every provider.
#include <set>

#include "signin/pkce.h"

namespace {

// A fixed vector checks hash and encoding against an outside value. The next test compares pairs
// with pkce_challenge itself, so it would not notice a mistake inside that function.
TEST(Pkce, ChallengeIsTheS256TransformOfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(signin::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, PairsAreFreshBase64UrlOfTheRightLength) {
  std::set<std::string> verifiers;
  for (int i = 0; i < 8; ++i) {
    auto pair = signin::pkce_pair();
    ASSERT_TRUE(pair) << pair.error().message;
    for (const std::string* text : {&pair->verifier, &pair->challenge}) {
      // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
      // It holds for the SHA-256 challenge and for the verifier.
      EXPECT_EQ(text->size(), 43u);
      // Plus, slash and the padding sign are missing from this set, so standard base64 would fail
      // here.
      EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << *text;
    }
    EXPECT_EQ(pair->challenge, signin::pkce_challenge(pair->verifier));
    verifiers.insert(pair->verifier);
  }
  // A set drops duplicates, so eight entries mean that no verifier was repeated.
  EXPECT_EQ(verifiers.size(), 8u);
}

TEST(LoginUrl, ProvidersRedirectsAndFresh) {
  const std::string B = "https://coord.example.test";
  const std::string C = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  // The challenge is made of characters that need no escaping, so it appears in the query
  // unchanged. The fresh mark, when asked for, comes after this part.
  const std::string Q = "code_challenge=" + C + "&code_challenge_method=S256";
  struct Case {
    std::string provider;
    std::string redirect;
    bool fresh;
    std::string url;
  };
  // The provider is trimmed and lower-cased before it is matched: " Google " leads to
  // /auth/google/login. Email has a path of its own, without /login. The redirect is
  // percent-encoded, so :// becomes %3A%2F%2F.
  const Case cases[] = {
      {"apple", "ombrelclient://auth", false,
       B + "/auth/apple/login?redirect=ombrelclient%3A%2F%2Fauth&" + Q},
      {"apple", "ombrelclient://auth", true,
       B + "/auth/apple/login?redirect=ombrelclient%3A%2F%2Fauth&" + Q + "&fresh=1"},
      {" Google ", "http://127.0.0.1:5000/cb", false,
       B + "/auth/google/login?redirect=http%3A%2F%2F127.0.0.1%3A5000%2Fcb&" + Q},
      {"google", "http://127.0.0.1:5000/cb", true,
       B + "/auth/google/login?redirect=http%3A%2F%2F127.0.0.1%3A5000%2Fcb&" + Q + "&fresh=1"},
      {"EMAIL", "http://127.0.0.1:5000/cb", false,
       B + "/auth/email?redirect=http%3A%2F%2F127.0.0.1%3A5000%2Fcb&" + Q},
      {"Email", "ombrelclient://auth", true,
       B + "/auth/email?redirect=ombrelclient%3A%2F%2Fauth&" + Q + "&fresh=1"},
  };
  for (const Case& c : cases) {
    auto url = signin::login_url(B, c.provider, c.redirect, C, c.fresh);
    ASSERT_TRUE(url) << c.provider << ": " << url.error().message;
    EXPECT_EQ(*url, c.url);
  }
}

TEST(LoginUrl, QueryOfTheBaseIsKept) {
  // The path is appended to the base as text and so lands behind k=v. As the URL already holds a
  // question mark, the parameters are joined with an ampersand.
  auto url = signin::login_url("http://127.0.0.1:8/x?k=v", "google", "r", "c", false);
  ASSERT_TRUE(url);
  EXPECT_EQ(
      *url,
      "http://127.0.0.1:8/x?k=v/auth/google/login&redirect=r&code_challenge=c&code_challenge_method=S256");
}

TEST(LoginUrl, Refusals) {
  // The name must match as a whole: google-workspace fails although it starts with a known name,
  // and trimming does not remove the space inside "goo gle".
  for (std::string provider : {"github", "", "google-workspace", "goo gle"}) {
    auto url = signin::login_url("https://coord.example.test", provider, "r", "c", false);
    ASSERT_FALSE(url) << provider;
    EXPECT_EQ(url.error().message, "unsupported sign-in provider");
  }
  // The provider is a supported one, so the refusal can come only from the base, which has no
  // scheme.
  auto bad = signin::login_url("coord.example.test", "google", "r", "c", false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("bad coordinator url: ")) << bad.error().message;
  // Some reason has to follow the fixed prefix.
  EXPECT_GT(bad.error().message.size(), std::string("bad coordinator url: ").size());
}

}  // namespace
