#include "provider/store/Profile.h"

#include <gtest/gtest.h>

namespace {

using postern::provider::ProfileSet;

TEST(StoreProfiles, AnEmptySetHasNoProfileOfAnyName) {
  ProfileSet profiles;
  EXPECT_EQ(profiles.find("Work"), nullptr);
}

}  // namespace
