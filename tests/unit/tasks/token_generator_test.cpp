// Access tokens: length, alphabet, an even spread over the alphabet, and a failing source.
#include "tasks/token_generator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "platform/fault_injection.h"

using yxprop::TokenGenerator;

namespace {

// Hands out the bytes 0, 1, 2, ... 255, 0, ... in order, so that 8 tokens see every byte once.
uint8_t g_nextByte = 0;
bool CountingSource(void* buffer, size_t size) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < size; ++i) bytes[i] = g_nextByte++;
  return true;
}

bool FailingSource(void*, size_t) { return false; }

bool InAlphabet(char c) { return TokenGenerator::kAlphabet.find(c) != std::string_view::npos; }

TEST(TokenGeneratorTest, AlphabetIsTheBase64AlphabetInOrder) {
  EXPECT_EQ(TokenGenerator::kAlphabet,
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  EXPECT_EQ(
      std::set<char>(TokenGenerator::kAlphabet.begin(), TokenGenerator::kAlphabet.end()).size(),
      64u);
}

// Every byte value maps to one character and every character to exactly four byte values:
// a uniform byte gives a uniform character.
TEST(TokenGeneratorTest, EveryCharacterTakesTheSameShareOfByteValues) {
  g_nextByte = 0;
  const TokenGenerator generator(CountingSource);
  std::array<int, 256> counts{};
  for (int i = 0; i < 8; ++i) {
    std::string token;
    ASSERT_TRUE(generator.MakeToken(&token));
    ASSERT_EQ(token.size(), TokenGenerator::kTokenLength);
    for (char c : token) counts[static_cast<uint8_t>(c)]++;
  }
  for (char c : TokenGenerator::kAlphabet) EXPECT_EQ(counts[static_cast<uint8_t>(c)], 4) << c;
}

TEST(TokenGeneratorTest, SecureTokensHaveLengthAlphabetAndAnEvenSpread) {
  const TokenGenerator generator;
  constexpr int kTokens = 2000;
  std::set<std::string> seen;
  std::array<int, 256> counts{};
  for (int i = 0; i < kTokens; ++i) {
    std::string token;
    ASSERT_TRUE(generator.MakeToken(&token));
    ASSERT_EQ(token.size(), 32u);
    for (char c : token) {
      ASSERT_TRUE(InAlphabet(c)) << token;
      counts[static_cast<uint8_t>(c)]++;
    }
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kTokens));
  // 64,000 characters: 1000 expected per character, a standard deviation of about 31. The
  // bounds are far outside chance and still catch a mapping that favours part of the alphabet.
  for (char c : TokenGenerator::kAlphabet) {
    EXPECT_GT(counts[static_cast<uint8_t>(c)], 800) << c;
    EXPECT_LT(counts[static_cast<uint8_t>(c)], 1200) << c;
  }
}

TEST(TokenGeneratorTest, FailingSourceMakesNoTokenAndLeavesTheTextAlone) {
  for (TokenGenerator::RandomSource source : {&FailingSource, TokenGenerator::RandomSource{}}) {
    const TokenGenerator generator(source);
    std::string token = "unchanged";
    EXPECT_FALSE(generator.MakeToken(&token));
    EXPECT_EQ(token, "unchanged");
  }
}

// The random bytes came, but the token's text cannot be made: no token, and the caller's text as
// it was.
TEST(TokenGeneratorTest, TextThatCannotBeAllocatedMakesNoTokenAndLeavesTheTextAlone) {
  if (!yxplatform::AllocationFailuresReachHere()) {
    GTEST_SKIP() << "this build's operator new is not the counting one";
  }
  const TokenGenerator generator(CountingSource);
  std::string token = "unchanged";
  const uint64_t struck = yxplatform::FaultsSoFar().allocations;
  bool made = true;
  {
    yxplatform::CountedAllocations counted;
    yxplatform::FailAllocation(1, TokenGenerator::kTokenLength + 1, /*callerOnly=*/true);
    made = generator.MakeToken(&token);
    yxplatform::FailAllocation(0);
  }
  ASSERT_EQ(yxplatform::FaultsSoFar().allocations, struck + 1);
  EXPECT_FALSE(made);
  EXPECT_EQ(token, "unchanged");
  EXPECT_TRUE(generator.MakeToken(&token));
  EXPECT_EQ(token.size(), TokenGenerator::kTokenLength);
}

}  // namespace
