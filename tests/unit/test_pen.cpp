// The pen: each DOS attribute to what the terminal turns on, for every way
// a terminal shows colours.
#include "pen.h"

#include <gtest/gtest.h>

namespace {

struct pen_case {
    unsigned char attr;
    colour_kind kind;
    pen_look look; // fg, bg, bold, blink, reverse
};

const pen_case pen_cases[] = {
    // No colours: bright is bold, a coloured background reverse video.
    {0x07, colour_kind::none, {-1, -1, false, false, false}},
    {0x0F, colour_kind::none, {-1, -1, true, false, false}},
    {0x1F, colour_kind::none, {-1, -1, true, false, true}},
    {0x70, colour_kind::none, {-1, -1, false, false, true}},
    {0x87, colour_kind::none, {-1, -1, false, true, false}},
    // Eight colours: the colour without its bright bit, and bold.
    {0x07, colour_kind::eight, {7, 0, false, false, false}},
    {0x1F, colour_kind::eight, {7, 1, true, false, false}},
    {0x0C, colour_kind::eight, {4, 0, true, false, false}},
    {0x47, colour_kind::eight, {7, 4, false, false, false}},
    {0x8E, colour_kind::eight, {6, 0, true, true, false}},
    // 16 to 256 colours and direct colour: bright is a colour of its own.
    {0x07, colour_kind::palette, {7, 0, false, false, false}},
    {0x1F, colour_kind::palette, {15, 1, false, false, false}},
    {0x0C, colour_kind::palette, {12, 0, false, false, false}},
    {0xF0, colour_kind::palette, {0, 7, false, true, false}},
    {0x1F, colour_kind::direct, {15, 1, false, false, false}},
    {0x0A, colour_kind::direct, {10, 0, false, false, false}},
};

TEST(Pen, AttributesToWhatTheTerminalTurnsOn)
{
    for (const auto& c : pen_cases) {
        SCOPED_TRACE(testing::Message() << "attribute 0x" << std::hex << int(c.attr) << ", kind "
                                        << static_cast<int>(c.kind));
        const pen_look got = pen_of(c.attr, c.kind);
        EXPECT_EQ(got.fg, c.look.fg);
        EXPECT_EQ(got.bg, c.look.bg);
        EXPECT_EQ(got.bold, c.look.bold);
        EXPECT_EQ(got.blink, c.look.blink);
        EXPECT_EQ(got.reverse, c.look.reverse);
    }
}

// Every attribute: blink is bit 7 whatever the kind, and a colour terminal
// gets both colours (bright kept where the palette has it).
TEST(Pen, EveryAttributeKeepsItsBits)
{
    for (int a = 0; a < 256; ++a) {
        const auto attr = static_cast<unsigned char>(a);
        for (colour_kind kind :
             {colour_kind::none, colour_kind::eight, colour_kind::palette, colour_kind::direct}) {
            const pen_look l = pen_of(attr, kind);
            EXPECT_EQ(l.blink, (a & 0x80) != 0) << a;
            if (kind == colour_kind::none) continue;
            EXPECT_EQ(l.bg, (a >> 4) & 7) << a;
            EXPECT_FALSE(l.reverse) << a;
            const bool sixteen = kind != colour_kind::eight;
            EXPECT_EQ(l.fg, sixteen ? a & 0x0F : a & 7) << a;
            EXPECT_EQ(l.bold, !sixteen && (a & 8) != 0) << a;
        }
    }
}

TEST(Pen, DosColoursInAnsiOrder)
{
    // black, blue, green, cyan, red, magenta, brown, light grey
    const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int dos = 0; dos < 8; ++dos) EXPECT_EQ(ansi_colour(dos), ansi[dos]) << dos;
}

} // namespace
