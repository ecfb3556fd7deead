// Code page 437 and Unicode: the one table of glyphs, and the UTF-8
// conversions at the host boundary.
// Rules: bytes 0x00-0x7F are ASCII in text and stay as they are; only on
// screen do 0x00-0x1F and 0x7F show their PC glyphs (glyph()).  Bytes
// 0x80-0xFF are always their glyph.  UTF-8 is decoded strictly: overlong
// forms, surrogates, values above U+10FFFF and cut sequences are invalid.
#include "codepage.h"

#include <cstddef>

namespace cp437 {

namespace {

// What a PC screen shows for each byte (Unicode's CP437 mapping for
// 0x80-0xFF; the video-memory glyphs for the control range and 0x7F).
// 0x00 shows as a blank.
constexpr char32_t table[256] = {
    /* 0x00 */ 0x0020,
    0x263A,
    0x263B,
    0x2665,
    0x2666,
    0x2663,
    0x2660,
    0x2022,
    0x25D8,
    0x25CB,
    0x25D9,
    0x2642,
    0x2640,
    0x266A,
    0x266B,
    0x263C,
    /* 0x10 */ 0x25BA,
    0x25C4,
    0x2195,
    0x203C,
    0x00B6,
    0x00A7,
    0x25AC,
    0x21A8,
    0x2191,
    0x2193,
    0x2192,
    0x2190,
    0x221F,
    0x2194,
    0x25B2,
    0x25BC,
    /* 0x20 */ 0x0020,
    0x0021,
    0x0022,
    0x0023,
    0x0024,
    0x0025,
    0x0026,
    0x0027,
    0x0028,
    0x0029,
    0x002A,
    0x002B,
    0x002C,
    0x002D,
    0x002E,
    0x002F,
    /* 0x30 */ 0x0030,
    0x0031,
    0x0032,
    0x0033,
    0x0034,
    0x0035,
    0x0036,
    0x0037,
    0x0038,
    0x0039,
    0x003A,
    0x003B,
    0x003C,
    0x003D,
    0x003E,
    0x003F,
    /* 0x40 */ 0x0040,
    0x0041,
    0x0042,
    0x0043,
    0x0044,
    0x0045,
    0x0046,
    0x0047,
    0x0048,
    0x0049,
    0x004A,
    0x004B,
    0x004C,
    0x004D,
    0x004E,
    0x004F,
    /* 0x50 */ 0x0050,
    0x0051,
    0x0052,
    0x0053,
    0x0054,
    0x0055,
    0x0056,
    0x0057,
    0x0058,
    0x0059,
    0x005A,
    0x005B,
    0x005C,
    0x005D,
    0x005E,
    0x005F,
    /* 0x60 */ 0x0060,
    0x0061,
    0x0062,
    0x0063,
    0x0064,
    0x0065,
    0x0066,
    0x0067,
    0x0068,
    0x0069,
    0x006A,
    0x006B,
    0x006C,
    0x006D,
    0x006E,
    0x006F,
    /* 0x70 */ 0x0070,
    0x0071,
    0x0072,
    0x0073,
    0x0074,
    0x0075,
    0x0076,
    0x0077,
    0x0078,
    0x0079,
    0x007A,
    0x007B,
    0x007C,
    0x007D,
    0x007E,
    0x2302,
    /* 0x80 */ 0x00C7,
    0x00FC,
    0x00E9,
    0x00E2,
    0x00E4,
    0x00E0,
    0x00E5,
    0x00E7,
    0x00EA,
    0x00EB,
    0x00E8,
    0x00EF,
    0x00EE,
    0x00EC,
    0x00C4,
    0x00C5,
    /* 0x90 */ 0x00C9,
    0x00E6,
    0x00C6,
    0x00F4,
    0x00F6,
    0x00F2,
    0x00FB,
    0x00F9,
    0x00FF,
    0x00D6,
    0x00DC,
    0x00A2,
    0x00A3,
    0x00A5,
    0x20A7,
    0x0192,
    /* 0xA0 */ 0x00E1,
    0x00ED,
    0x00F3,
    0x00FA,
    0x00F1,
    0x00D1,
    0x00AA,
    0x00BA,
    0x00BF,
    0x2310,
    0x00AC,
    0x00BD,
    0x00BC,
    0x00A1,
    0x00AB,
    0x00BB,
    /* 0xB0 */ 0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x2561,
    0x2562,
    0x2556,
    0x2555,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x255C,
    0x255B,
    0x2510,
    /* 0xC0 */ 0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x255E,
    0x255F,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x2567,
    /* 0xD0 */ 0x2568,
    0x2564,
    0x2565,
    0x2559,
    0x2558,
    0x2552,
    0x2553,
    0x256B,
    0x256A,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x258C,
    0x2590,
    0x2580,
    /* 0xE0 */ 0x03B1,
    0x00DF,
    0x0393,
    0x03C0,
    0x03A3,
    0x03C3,
    0x00B5,
    0x03C4,
    0x03A6,
    0x0398,
    0x03A9,
    0x03B4,
    0x221E,
    0x03C6,
    0x03B5,
    0x2229,
    /* 0xF0 */ 0x2261,
    0x00B1,
    0x2265,
    0x2264,
    0x2320,
    0x2321,
    0x00F7,
    0x2248,
    0x00B0,
    0x2219,
    0x00B7,
    0x221A,
    0x207F,
    0x00B2,
    0x25A0,
    0x00A0,
};

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

char32_t glyph(unsigned char byte)
{
    return table[byte];
}

bool from_unicode(char32_t ch, unsigned char& byte)
{
    if (ch < 0x80) {
        byte = static_cast<unsigned char>(ch);
        return true;
    }
    // 128 entries: a linear search costs less than keeping a second table
    // in step with the first.
    for (unsigned i = 0x80; i < 0x100; ++i) {
        if (table[i] == ch) {
            byte = static_cast<unsigned char>(i);
            return true;
        }
    }
    return false;
}

std::string to_utf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            append_utf8(out, table[b]);
    }
    return out;
}

bool from_utf8(const std::string& utf8, std::string& out)
{
    out.clear();
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        std::size_t len;
        char32_t ch;
        char32_t min;
        if (lead < 0x80) {
            len = 1, ch = lead, min = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            len = 2, ch = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            len = 3, ch = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            len = 4, ch = lead & 0x07, min = 0x10000;
        } else {
            return false; // a continuation byte, or 0xF8-0xFF
        }
        if (n - i < len) return false; // cut off at the end
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char b = static_cast<unsigned char>(utf8[i + k]);
            if (!is_continuation(b)) return false;
            ch = (ch << 6) | (b & 0x3F);
        }
        if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
            return false; // overlong, out of range, or a surrogate
        unsigned char byte;
        if (!from_unicode(ch, byte)) return false;
        out.push_back(static_cast<char>(byte));
        i += len;
    }
    return true;
}

void append_utf8(std::string& out, char32_t ch)
{
    // Not a character: written as U+FFFD rather than as invalid UTF-8.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

} // namespace cp437
