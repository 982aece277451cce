/*
 * Checks the byte source and the integer generator by what shows from outside. Random output has
 * no expected value, so the byte tests rely on guard bytes behind the buffer, a search for
 * untouched zeros and a comparison of two draws. The generator test works on the state that
 * std::srand sets for the whole process, so it seeds again before each of its two sequences.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace yxplatform {
namespace {

bool AllZero(const std::vector<unsigned char>& bytes, size_t from, size_t to) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     [](unsigned char b) { return b == 0; });
}

TEST(SecureRandomBytesTest, FillsExactlyTheRequestedBytes) {
  constexpr unsigned char kGuard = 0xA5;
  constexpr size_t kGuardSize = 16;
  // The last size is beyond what many kernels hand out in one call: there the tail comes from
  // further reads.
  const size_t sizes[] = {1, 17, 64, 4096, (size_t{32} << 20) + 4096};
  for (size_t size : sizes) {
    SCOPED_TRACE(testing::Message() << "size=" << size);
    std::vector<unsigned char> bytes(size + kGuardSize, 0);
    // The requested part starts as zeros and the tail as guard bytes, so bytes left unfilled and
    // bytes written too far show up separately.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end(), kGuard);
    ASSERT_TRUE(SecureRandomBytes(bytes.data(), size));
    for (size_t i = size; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], kGuard) << "overrun at " << i;
    // Small sizes are left out because chance alone could fail them: one byte is zero once in 256
    // draws, 64 bytes together once in 2^512. At size 64 both windows cover the same bytes.
    if (size >= 64) {
      EXPECT_FALSE(AllZero(bytes, 0, 64));
      EXPECT_FALSE(AllZero(bytes, size - 64, size));
    }
  }
}

TEST(SecureRandomBytesTest, TwoDrawsDiffer) {
  std::vector<unsigned char> a(64), b(64);
  ASSERT_TRUE(SecureRandomBytes(a.data(), a.size()));
  ASSERT_TRUE(SecureRandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
}

TEST(SecureRandomBytesTest, EmptyRequestSucceedsAndNullBufferFails) {
  EXPECT_TRUE(SecureRandomBytes(nullptr, 0));
  EXPECT_FALSE(SecureRandomBytes(nullptr, 8));
}

TEST(RandTest, IsTheStandardGenerator) {
  // Never seeded here: after the same seed it yields what std::rand yields.
  std::srand(12345);
  std::vector<int> expected;
  for (int i = 0; i < 16; ++i) expected.push_back(std::rand());
  std::srand(12345);
  for (int i = 0; i < 16; ++i) {
    const int32_t value = Rand();
    EXPECT_EQ(value, expected[static_cast<size_t>(i)]);
    EXPECT_GE(value, 0);
    EXPECT_LE(value, RAND_MAX);
  }
}

}  // namespace
}  // namespace yxplatform
