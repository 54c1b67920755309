#include "pproc/qvxpd/datatypes.h"

#include <gtest/gtest.h>

namespace {

TEST(DatatypeIndex, FindsNamesWithoutRegardToCase) {
  EXPECT_EQ(DatatypeIndex(TEXT("RAW")), 0u);
  EXPECT_EQ(DatatypeIndex(TEXT("raw")), 0u);
  EXPECT_EQ(DatatypeIndex(TEXT("NT EMF 1.006")), 1u);
  EXPECT_EQ(DatatypeIndex(TEXT("nt emf 1.007")), 2u);
  EXPECT_EQ(DatatypeIndex(TEXT("NT EMF 1.008")), 3u);
  EXPECT_EQ(DatatypeIndex(TEXT("Text")), 4u);
  EXPECT_EQ(DatatypeIndex(TEXT("NT EMF 1.003")), 5u);
  EXPECT_EQ(DatatypeIndex(TEXT("")), 5u);
  EXPECT_EQ(DatatypeIndex(TEXT("RAW ")), 5u);
  EXPECT_EQ(DatatypeTable[5], nullptr);
}

}  // namespace
