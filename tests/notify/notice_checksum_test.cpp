// NoticeChecksum against zlib's adler32: equal while neither sum can wrap,
// different beyond.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/win32.h"
#include "pproc/qvxpd/handshake/notify_server.h"

namespace {

uint32_t Adler32(const std::vector<BYTE>& data, size_t length) {
  return static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(length)));
}

TEST(NoticeChecksum, EqualsAdler32ForEveryLengthUpTo5803) {
  // All 0xFF is the fastest-growing input: it makes the sums largest.
  std::vector<BYTE> worst(5803, 0xFF);
  std::vector<BYTE> mixed(5803);
  std::mt19937 random(20240611);
  for (BYTE& b : mixed) b = static_cast<BYTE>(random());
  for (size_t length = 0; length <= 5803; ++length) {
    ASSERT_EQ(NoticeChecksum(worst.data(), static_cast<DWORD>(length)), Adler32(worst, length)) << length;
    ASSERT_EQ(NoticeChecksum(mixed.data(), static_cast<DWORD>(length)), Adler32(mixed, length)) << length;
  }
}

TEST(NoticeChecksum, DiffersFromAdler32OnceTheSecondSumWraps) {
  std::vector<BYTE> data(5804, 0xFF);
  // s1 = 1 + 255 * 5804 = 1480021; s2 = 4295763854 wraps to 796558.
  EXPECT_EQ(NoticeChecksum(data.data(), 5804), (796558u % 65521u) << 16 | (1480021u % 65521u));
  EXPECT_EQ(Adler32(data, 5804), 0x2923969Fu);
  EXPECT_NE(NoticeChecksum(data.data(), 5804), Adler32(data, 5804));
}

TEST(NoticeChecksum, NullDataGivesOne) {
  EXPECT_EQ(NoticeChecksum(nullptr, 0), 1u);
  EXPECT_EQ(NoticeChecksum(nullptr, 5804), 1u);
}

}  // namespace
