// Which senders may push to the client or answer its own server queries: none, the user's bare
// id and the user's domain, letter case aside; nobody else, and nobody at all while the user's id
// is unknown.
#include <gtest/gtest.h>

#include <string>

#include "requests/push_sender.h"

using yxprop::PushSenderFits;

namespace {

struct SenderCase {
  const char* from;
  const char* me;
  bool fits;
};

TEST(PushSenderTest, OnlyNoSenderTheUsersBareIdOrDomainFit) {
  const SenderCase cases[] = {
      {"", "alice@example.com", true},
      {"example.com", "alice@example.com", true},
      {"EXAMPLE.Com", "alice@example.com", true},
      {"alice@example.com", "alice@example.com", true},
      {"ALICE@example.COM", "alice@example.com", true},
      {"alice@example.com", "Alice@Example.com", true},
      // The user's own id given in full: its bare form and domain count.
      {"alice@example.com", "alice@example.com/desk", true},
      {"example.com", "alice@example.com/desk", true},
      {"alice@example.com/desk", "alice@example.com/desk", false},
      // Full ids, the user's own resources included, are other clients.
      {"alice@example.com/phone", "alice@example.com", false},
      {"alice@example.com/", "alice@example.com", false},
      {"example.com/admin", "alice@example.com", false},
      {"example.com/", "alice@example.com", false},
      // Other accounts and domains.
      {"bob@example.com", "alice@example.com", false},
      {"bob@example.com/alice@example.com", "alice@example.com", false},
      {"alice@example.org", "alice@example.com", false},
      {"example.org", "alice@example.com", false},
      {"mail.example.com", "alice@example.com", false},
      {"example.com.evil.org", "alice@example.com", false},
      {"example.co", "alice@example.com", false},
      {"alice@example.co", "alice@example.com", false},
      {"xample.com", "alice@example.com", false},
      {"alice", "alice@example.com", false},
      {"@example.com", "alice@example.com", false},
      {"@", "alice@example.com", false},
      {"/", "alice@example.com", false},
      // Letter case beyond ASCII is not folded.
      {"\xC3\x84lice@example.com", "\xC3\xA4lice@example.com", false},
      // The user unknown or malformed: only a stanza without sender fits.
      {"", "", true},
      {"example.com", "", false},
      {"alice@example.com", "", false},
      {"example.com", "example.com", false},
      {"example.com", "@example.com", false},
      {"alice@", "alice@", false},
      {"", "/desk", true},
      {"example.com", "alice@example.com@", false},
      // The user's domain is what follows the first at sign, never read again as an address.
      {"b@c", "alice@b@c", false},
      {"b@c", "alice@b@c/desk", false},
  };
  for (const SenderCase& c : cases) {
    EXPECT_EQ(PushSenderFits(c.from, c.me), c.fits)
        << "from '" << c.from << "', me '" << c.me << "'";
  }
}

}  // namespace
