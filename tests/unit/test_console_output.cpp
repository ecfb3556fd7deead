// Text and boxes through the console: what con_print writes and hands on,
// the screen a fresh console starts with, and boxes drawn beside the text.
#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_presentation.h"

namespace {

TEST(ConPrint, FormatsWithoutLengthLimitAndHandsTextOn)
{
    scripted_presentation& p = open_scripted_console();
    std::string long_value(150, 'v');
    con_move(4, 0);
    con_print("%d is %s", -3, long_value.c_str());
    ASSERT_EQ(p.texts.size(), 1u);
    EXPECT_EQ(p.texts[0], "-3 is " + long_value);
    const screen_model& s = con_screen();
    EXPECT_EQ(row_text(s, 4, 0, 6), "-3 is ");
    EXPECT_EQ(row_text(s, 5, 0, 76), std::string(76, 'v'));
    EXPECT_EQ(s.row, 5);
    EXPECT_EQ(s.col, 76);
}

TEST(ConOpen, StartsBlankInLightGreyAtTopLeft)
{
    open_scripted_console();
    con_set_attr(0x0C);
    con_print("dirty");
    open_scripted_console(std::vector<int>{}, 40);
    const screen_model& s = con_screen();
    EXPECT_EQ(s.rows, 40);
    EXPECT_EQ(con_last_row(), 39);
    EXPECT_EQ(s.attr, 0x07);
    EXPECT_EQ(s.row, 0);
    EXPECT_EQ(s.col, 0);
    EXPECT_TRUE(row_blank(s, 0));
}

// Boxes and fills are drawn beside the text: where the next text goes and
// in which attribute stay as they were.
TEST(ConBox, FrameAndFillLeaveCursorAndAttribute)
{
    open_scripted_console();
    con_move(1, 27);
    con_set_attr(0x1B);
    con_box(0, 0x1F, 0, 0, 2, 79);
    con_fill_box(0x1F * 256 + ' ', 1, 1, 1, 78);
    con_print("T");
    const screen_model& s = con_screen();
    EXPECT_EQ(s.at(0, 0).ch, 0xC9);
    EXPECT_EQ(s.at(1, 79).ch, 0xBA);
    EXPECT_EQ(s.at(1, 1).attr, 0x1F);
    EXPECT_EQ(s.at(1, 27).ch, 'T');
    EXPECT_EQ(s.at(1, 27).attr, 0x1B);
}

} // namespace
