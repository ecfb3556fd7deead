#include "utf8.h"

namespace utf8 {

int length(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

bool decode(std::string_view bytes, char32_t& ch)
{
    if (bytes.empty()) return false;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const int n = length(lead);
    if (n == 0 || static_cast<std::size_t>(n) != bytes.size()) return false;
    // The bits the lead byte keeps for the value, by length.
    static const unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // The smallest value of each length: anything below is overlong.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t value = lead & lead_bits[n];
    for (int i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(b)) return false;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < least[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    ch = value;
    return true;
}

void append(std::string& out, char32_t ch)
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

} // namespace utf8
