// Every test process makes the message store readable once, as hoardex
// does at start-up, so that code under test can print its texts.
#include <gtest/gtest.h>

#include "archiver/base/console_out.h"

namespace {

struct MessageStoreEnvironment : ::testing::Environment {
    void SetUp() override {
        unscramble_first_block();
        unscramble_second_block();
    }
};

::testing::Environment* const message_store = ::testing::AddGlobalTestEnvironment(new MessageStoreEnvironment);

}  // namespace
