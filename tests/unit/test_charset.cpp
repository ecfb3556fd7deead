// The locale's character set: code page 437 cells out, typed bytes in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset.h"
#include "key_decoder.h"

namespace {

// What decode gives besides a character's byte (0-255).
constexpr int needs_more = -1;
// Final, whatever bytes might follow, while needs_more only says that the bytes ran out before a
// decision.
constexpr int refused = -2;

// The rest of a typed character, as the terminal gives it: then its end.
struct rest_of : byte_source {
    explicit rest_of(const std::string& bytes) : bytes(bytes) {}
    input_byte next(int) override
    {
        if (pos == bytes.size()) return {input_byte::kind::ended, 0, 0};
        return input_byte::of(static_cast<unsigned char>(bytes[pos++]));
    }
    std::string bytes;
    std::size_t pos = 0;
};

// A character typed in the set in use, as setup takes it: UTF-8 by the key
// decoder as it comes, any other set by charset_decode one byte more each
// time.
int decode(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (charset_kind_in_use() == charset_kind::utf8) {
        rest_of in(bytes.substr(1));
        const int k = decode_character(in, p[0]);
        return k == key_ended ? needs_more : k == key_refused ? refused : k;
    }
    for (size_t n = 1; n <= bytes.size(); ++n) {
        const charset_decoded r = charset_decode(p, n);
        if (r.what == charset_decoded::kind::character) return r.byte;
        if (r.what == charset_decoded::kind::refused) return refused;
    }
    return needs_more;
}

struct open_case {
    const char* codeset;
    charset_kind kind;
};

TEST(Charset, CodesetNamesChooseTheKind)
{
    const open_case cases[] = {
        {"UTF-8", charset_kind::utf8},       {"utf8", charset_kind::utf8},
        {"IBM437", charset_kind::cp437},     {"CP437", charset_kind::cp437},
        {"ISO-8859-1", charset_kind::other}, {"ANSI_X3.4-1968", charset_kind::other},
        {"KOI8-R", charset_kind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        // Opening a set changes the one in use for all later calls, which take no set as an
        // argument.
        ASSERT_TRUE(charset_open_codeset(c.codeset));
        EXPECT_EQ(charset_kind_in_use(), c.kind);
    }
}

TEST(Charset, UnknownCodesetLeavesAsciiOnly)
{
    // A failed open does not leave the set of an earlier test in force: ASCII still shows, but
    // 0x82 has no glyph and 0xE9 is refused.
    EXPECT_FALSE(charset_open_codeset("NO-SUCH-SET-1"));
    EXPECT_EQ(charset_glyph('A'), "A");
    EXPECT_EQ(charset_glyph(0x82), "");
    EXPECT_EQ(decode("\xe9"), refused);
}

struct glyph_case {
    const char* codeset;
    unsigned char cp437;
    std::string shown; // "" where the set lacks it
};

TEST(Charset, GlyphsInEachSet)
{
    // The same cell byte differs by set: 0x82 is two bytes in UTF-8, itself in IBM437, 0xE9 in
    // ISO-8859-1 and nothing in plain ASCII.
    const glyph_case cases[] = {
        {"UTF-8", 0x82, "\xc3\xa9"},     // é
        {"UTF-8", 0xCD, "\xe2\x95\x90"}, // double horizontal line
        {"UTF-8", 0x01, "\xe2\x98\xba"}, // the smiley of a control byte
        {"IBM437", 0x82, "\x82"},
        {"IBM437", 0xCD, "\xcd"},
        {"IBM437", 0x9B, "\x9b"}, // ¢, not a CSI on such a terminal
        {"IBM437", 0x1B, ""},     // never a raw ESC
        {"IBM437", 0x7F, ""},
        {"ISO-8859-1", 0x82, "\xe9"},
        {"ISO-8859-1", 0x9C, "\xa3"}, // £
        {"ISO-8859-1", 0xCD, ""},
        {"ISO-8859-1", 0x9E, ""}, // ₧ is not in Latin-1
        {"ISO-8859-15", 0x82, "\xe9"},
        {"CP1252", 0x9F, "\x83"}, // ƒ
        {"KOI8-R", 0xCD, "\xa0"}, // KOI8-R has the double lines
        {"KOI8-R", 0x82, ""},
        {"ANSI_X3.4-1968", 0x82, ""},
        {"ANSI_X3.4-1968", 'z', "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + " " + std::to_string(c.cp437));
        ASSERT_TRUE(charset_open_codeset(c.codeset));
        EXPECT_EQ(charset_glyph(c.cp437), c.shown);
    }
}

TEST(Charset, NoGlyphCarriesAControlByte)
{
    // ISO-2022-JP switches character sets with escape sequences, so a plain conversion could put
    // an ESC byte into a glyph.
    for (const char* set : {"UTF-8", "IBM437", "ISO-8859-1", "CP1252", "KOI8-R", "ISO-2022-JP"}) {
        SCOPED_TRACE(set);
        // A system may lack one of these sets; it is passed over here rather than failed.
        if (!charset_open_codeset(set)) continue;
        for (int b = 0; b < 256; ++b)
            for (unsigned char x : charset_glyph(static_cast<unsigned char>(b))) {
                // Bytes from 0x80 to 0x9F are allowed: UTF-8 continuations, CP1252 and IBM437 use
                // them for printable characters.
                EXPECT_TRUE(x >= 0x20 && x != 0x7F) << b;
            }
    }
}

struct decode_case {
    const char* codeset;
    std::string typed;
    int want;
};

TEST(Charset, TypedCharactersBecomeCodePage437)
{
    // Typing is narrower than showing: the smiley is the glyph of 0x01 but is refused as input. A
    // UTF-8 sequence is refused as soon as it cannot become valid, and only a correct but
    // unfinished one needs more.
    const decode_case cases[] = {
        {"UTF-8", "\xc3\xa9", 0x82},
        {"UTF-8", "\xe2\x95\x90", 0xCD},
        {"UTF-8", "\xe2\x82\xac", refused},     // € is not in code page 437
        {"UTF-8", "\xc3\x28", refused},         // no continuation
        {"UTF-8", "\xc0\xa9", refused},         // overlong
        {"UTF-8", "\xed\xa0\x80", refused},     // surrogate
        {"UTF-8", "\xf4\x90\x80\x80", refused}, // above U+10FFFF
        {"UTF-8", "\xff", refused},
        {"UTF-8", "\xe2\x98\xba", refused}, // smiley: no text character
        {"UTF-8", "\xe2\x95", needs_more},
        {"IBM437", "\x82", 0x82},
        {"IBM437", "\xff", 0xFF},
        {"ISO-8859-1", "\xe9", 0x82},
        {"ISO-8859-1", "\xa3", 0x9C},
        {"ISO-8859-1", "\xa4", refused},  // ¤
        {"ISO-8859-15", "\xa4", refused}, // €
        {"KOI8-R", "\xa0", 0xCD},
        {"KOI8-R", "\xc1", refused}, // Cyrillic а
        {"ANSI_X3.4-1968", "\xe9", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + " " + std::to_string(c.want));
        ASSERT_TRUE(charset_open_codeset(c.codeset));
        EXPECT_EQ(decode(c.typed), c.want);
    }
}

TEST(Charset, EveryShownGlyphTypesBackAsItsByte)
{
    for (const char* set : {"UTF-8", "IBM437", "ISO-8859-1", "CP1252", "KOI8-R"}) {
        SCOPED_TRACE(set);
        ASSERT_TRUE(charset_open_codeset(set));
        // Starts at 0x80 because the glyphs of control bytes do not type back.
        for (int b = 0x80; b < 256; ++b) {
            std::string g = charset_glyph(static_cast<unsigned char>(b));
            // An empty glyph means the set lacks the character, so there is nothing to type.
            if (!g.empty()) {
                EXPECT_EQ(decode(g), b) << b;
            }
        }
    }
}

} // namespace
