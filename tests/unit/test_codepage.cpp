// Code page 437 <-> Unicode: the table, the UTF-8 conversions both ways, and
// what is refused.
#include "codepage.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct glyph_case {
    unsigned char byte;
    char32_t expected;
};

const glyph_case glyph_cases[] = {
    {0x00, U' '},
    {0x01, U'\u263A'},
    {0x02, U'\u263B'},
    {0x03, U'\u2665'},
    {0x07, U'\u2022'},
    {0x0A, U'\u25D9'},
    {0x0D, U'\u266A'},
    {0x0F, U'\u263C'},
    {0x10, U'\u25BA'},
    {0x13, U'\u203C'},
    {0x14, U'\u00B6'},
    {0x15, U'\u00A7'},
    {0x1A, U'\u2192'},
    {0x1B, U'\u2190'},
    {0x1C, U'\u221F'},
    {0x1F, U'\u25BC'},
    {0x20, U' '},
    {0x41, U'A'},
    {0x5C, U'\\'},
    {0x7E, U'~'},
    {0x7F, U'\u2302'},
    {0x80, U'\u00C7'},
    {0x81, U'\u00FC'},
    {0x9E, U'\u20A7'},
    {0x9F, U'\u0192'},
    {0xA9, U'\u2310'},
    {0xB0, U'\u2591'},
    {0xB3, U'\u2502'},
    // The double-line box of con_box.
    {0xC9, U'\u2554'},
    {0xBB, U'\u2557'},
    {0xC8, U'\u255A'},
    {0xBC, U'\u255D'},
    {0xCD, U'\u2550'},
    {0xBA, U'\u2551'},
    {0xDB, U'\u2588'},
    {0xE1, U'\u00DF'},
    {0xE6, U'\u00B5'},
    {0xF9, U'\u2219'},
    {0xFA, U'\u00B7'},
    {0xFE, U'\u25A0'},
    {0xFF, U'\u00A0'},
};

TEST(Codepage, Glyphs)
{
    for (const auto& c : glyph_cases)
        EXPECT_EQ(cp437::glyph(c.byte), c.expected) << "byte " << int(c.byte);
}

TEST(Codepage, UpperHalfRoundTrips)
{
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        unsigned char back = 0;
        ASSERT_TRUE(cp437::from_unicode(cp437::glyph(static_cast<unsigned char>(b)), back))
            << "byte " << b;
        EXPECT_EQ(back, b);
    }
}

TEST(Codepage, AsciiIsItself)
{
    for (unsigned b = 0; b < 0x80; ++b) {
        unsigned char back = 0xAA;
        ASSERT_TRUE(cp437::from_unicode(b, back));
        EXPECT_EQ(back, b);
    }
}

TEST(Codepage, AllBytesRoundTripThroughUtf8)
{
    std::string all;
    for (unsigned b = 0; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
    std::string back;
    ASSERT_TRUE(cp437::from_utf8(cp437::to_utf8(all), back));
    EXPECT_EQ(back, all);
}

struct utf8_case {
    std::string bytes; // code page 437
    std::string utf8;
};

const utf8_case utf8_cases[] = {
    {"", ""},
    {"ALIAS.CFG", "ALIAS.CFG"},
    {"C:\\PCB\\", "C:\\PCB\\"},
    {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},
    {"\xBA  \xBA", "\u2551  \u2551"},
    {"\xC8\xCD\xBC", "\u255A\u2550\u255D"},
    {"Caf\x82", "Caf\u00E9"},
    {"\x9B\x9C\x9D", "\u00A2\u00A3\u00A5"},
    {"\xE0\xE1\xE3", "\u03B1\u00DF\u03C0"},
    {std::string("a\0b", 3), std::string("a\0b", 3)},
    // Control bytes stay ASCII in text; only glyph() shows them.
    {"\x01\x1A\x7F", "\x01\x1A\x7F"},
};

TEST(Codepage, ToUtf8)
{
    for (const auto& c : utf8_cases) EXPECT_EQ(cp437::to_utf8(c.bytes), c.utf8) << c.utf8;
}

TEST(Codepage, FromUtf8)
{
    for (const auto& c : utf8_cases) {
        std::string out;
        ASSERT_TRUE(cp437::from_utf8(c.utf8, out)) << c.utf8;
        EXPECT_EQ(out, c.bytes) << c.utf8;
    }
}

const std::string refused_utf8[] = {
    "\x80",     // continuation without a lead
    "a\xBF",    // the same after ASCII
    "\xC3",     // cut: lead of two, nothing after
    "\xE2\x95", // cut: lead of three, one after
    "\xE2\x95"
    "A",                    // a non-continuation inside
    "\xC0\xAF",             // overlong '/'
    "\xC1\xBF",             // overlong
    "\xE0\x80\xAF",         // overlong '/' in three
    "\xF0\x80\x80\xAF",     // overlong '/' in four
    "\xED\xA0\x80",         // surrogate U+D800
    "\xED\xBF\xBF",         // surrogate U+DFFF
    "\xF4\x90\x80\x80",     // above U+10FFFF
    "\xF8\x88\x80\x80\x80", // five bytes
    "\xFE", "\xFF",
    // Valid UTF-8, but not in code page 437:
    "\u20AC",     // euro sign
    "\u263A",     // smiley: a glyph of 0x01, not a text character
    "\u2302",     // house: glyph of 0x7F
    "\U0001F600", // emoji
    "\u00C0",     // A grave
    "ok \u0141",  // L stroke after valid text
};

TEST(Codepage, FromUtf8Refuses)
{
    for (const auto& s : refused_utf8) {
        std::string out;
        EXPECT_FALSE(cp437::from_utf8(s, out)) << testing::PrintToString(s);
    }
}

TEST(Codepage, FromUnicodeRefuses)
{
    const char32_t refused[] = {0x20AC, 0x263A, 0x2302, 0x00C0, 0x0100, 0x1F600, 0xFFFD};
    for (char32_t ch : refused) {
        unsigned char byte = 0;
        EXPECT_FALSE(cp437::from_unicode(ch, byte)) << std::hex << uint32_t(ch);
    }
}

struct append_case {
    char32_t ch;
    std::string utf8;
};

const append_case append_cases[] = {
    {U'A', "A"},
    {0x00E9, "\xC3\xA9"},
    {0x2554, "\xE2\x95\x94"},
    {0x1F600, "\xF0\x9F\x98\x80"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    {0xD800, "\xEF\xBF\xBD"}, // not a character: U+FFFD
    {0x110000, "\xEF\xBF\xBD"},
};

TEST(Codepage, AppendUtf8)
{
    for (const auto& c : append_cases) {
        std::string out = "x";
        utf8::append(out, c.ch);
        EXPECT_EQ(out, "x" + c.utf8) << std::hex << uint32_t(c.ch);
    }
}

} // namespace
