#include <gtest/gtest.h>

#include <string>

#include "flash/core/flash_record.h"

namespace {

TEST(flashRecordBuffer, StopsAtNulAndAtTheEndOfItsView) {
    const char record[] = "  12\0 34";
    const flash::RecordBuffer buffer(std::string_view(record, sizeof record - 1));
    qv::Scanner in = buffer.at(0);
    long a = 0, b = 0;
    EXPECT_TRUE(in.integer(a, 5));
    EXPECT_EQ(a, 12);
    EXPECT_FALSE(in.integer(b, 6));
    // A scan that starts after the NUL reads on, as sscanf from that position would.
    EXPECT_TRUE(buffer.at(5).integer(b, 6));
    EXPECT_EQ(b, 34);
    EXPECT_FALSE(buffer.at(4).integer(b, 6));

    const std::string text = "12345678";
    const flash::RecordBuffer cut(std::string_view(text).substr(0, 3));
    EXPECT_TRUE(cut.at(0).integer(a, 5));
    EXPECT_EQ(a, 123);
    const flash::RecordBuffer whole(text);
    EXPECT_FALSE(whole.at(99).integer(a, 2));
    EXPECT_FALSE(whole.at(8).integer(a, 2));

    // Only the first 512 bytes are held, as in the record buffer.
    std::string longer(512, ' ');
    longer += "77";
    const flash::RecordBuffer dropped(longer);
    EXPECT_FALSE(dropped.at(500).integer(a, 5));
    longer[511] = '9';
    const flash::RecordBuffer kept(longer);
    EXPECT_TRUE(kept.at(500).integer(a, 5));
    EXPECT_EQ(a, 9);
}

// An empty view may carry no storage at all; under UBSan copying from it was undefined.
TEST(flashRecordBuffer, AnEmptyViewWithoutStorageScansNothing) {
    const flash::RecordBuffer empty{std::string_view{}};
    long value = 0;
    EXPECT_FALSE(empty.at(0).integer(value, 3));
}

}  // namespace
