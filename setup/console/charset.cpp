// The locale's character set; see charset.h.
#include "charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cctype>
#include <cerrno>

#include "codepage.h"
#include "utf8.h"

namespace {

charset_kind kind = charset_kind::other;
std::string glyphs[256];
// Locale -> UCS-4LE, four bytes a character, for sets other than UTF-8.  UCS-4LE rather than
// UTF-32LE: the C library has it built in, where UTF-32 is a module loaded at start. What UTF-32
// would refuse besides (surrogates, above U+10FFFF) is refused in charset_decode.
iconv_t from_locale = reinterpret_cast<iconv_t>(-1);

bool opened(iconv_t cd)
{
    return cd != reinterpret_cast<iconv_t>(-1);
}

// "IBM437", "cp437", "UTF-8", "utf8" and the like compare alike.
std::string squeezed(const char* name)
{
    std::string s;
    for (; *name; ++name)
        if (std::isalnum(static_cast<unsigned char>(*name)))
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(*name)));
    return s;
}

// One character through a converter; "" where the target lacks it.  Output
// holding control bytes (a stateful set's shifts) is taken as lacking too,
// so that nothing from a conversion can steer the terminal.
std::string convert(iconv_t cd, const std::string& in)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buf[32];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = buf;
    size_t dst_left = sizeof buf;
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return "";
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return "";
    std::string out(buf, dst);
    for (unsigned char b : out)
        if (b < 0x20 || b == 0x7F) return "";
    return out;
}

constexpr charset_decoded more{charset_decoded::kind::more, 0};
constexpr charset_decoded refused{charset_decoded::kind::refused, 0};

charset_decoded character(unsigned char byte)
{
    return {charset_decoded::kind::character, byte};
}

// The code page 437 byte of a Unicode character, where it has one.
charset_decoded from_unicode(char32_t ch)
{
    unsigned char byte;
    return cp437::from_unicode(ch, byte) ? character(byte) : refused;
}

void close_converters()
{
    if (opened(from_locale)) iconv_close(from_locale);
    from_locale = reinterpret_cast<iconv_t>(-1);
}

} // namespace

bool charset_open_codeset(const char* codeset)
{
    close_converters();
    for (int b = 0; b < 256; ++b) glyphs[b].clear();
    for (int b = 0x20; b < 0x7F; ++b) glyphs[b] = std::string(1, static_cast<char>(b));

    std::string name = squeezed(codeset);
    if (name == "IBM437" || name == "CP437") {
        kind = charset_kind::cp437;
        // The terminal draws these bytes itself; the control codes stay
        // out, since they would steer it rather than show a glyph.
        for (int b = 0x80; b < 256; ++b) glyphs[b] = std::string(1, static_cast<char>(b));
        return true;
    }
    if (name == "UTF8") {
        kind = charset_kind::utf8;
        for (int b = 0; b < 256; ++b) {
            if (b >= 0x20 && b < 0x7F) continue;
            utf8::append(glyphs[b], cp437::glyph(static_cast<unsigned char>(b)));
        }
        return true;
    }

    kind = charset_kind::other;
    iconv_t to_locale = iconv_open(codeset, "UTF-8");
    from_locale = iconv_open("UCS-4LE", codeset);
    if (!opened(to_locale) || !opened(from_locale)) {
        if (opened(to_locale)) iconv_close(to_locale);
        close_converters();
        return false;
    }
    for (int b = 0; b < 256; ++b) {
        if (b >= 0x20 && b < 0x7F) continue;
        std::string utf8;
        utf8::append(utf8, cp437::glyph(static_cast<unsigned char>(b)));
        glyphs[b] = convert(to_locale, utf8);
    }
    iconv_close(to_locale);
    return true;
}

bool charset_open()
{
    return charset_open_codeset(nl_langinfo(CODESET));
}

charset_kind charset_kind_in_use()
{
    return kind;
}

const std::string& charset_glyph(unsigned char cp437)
{
    return glyphs[cp437];
}

charset_decoded charset_decode(const unsigned char* bytes, std::size_t n)
{
    if (n == 0) return more;
    if (kind == charset_kind::cp437) return character(bytes[0]);
    if (kind == charset_kind::utf8) return refused; // decode_character's
    if (!opened(from_locale)) return refused;

    iconv(from_locale, nullptr, nullptr, nullptr, nullptr);
    char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
    size_t src_left = n;
    unsigned char buf[8];
    char* dst = reinterpret_cast<char*>(buf);
    size_t dst_left = sizeof buf;
    if (iconv(from_locale, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
        // A character cut short asks for its next byte; anything else is
        // no character of this set.
        if (errno == EINVAL && n < 8) return more;
        return refused;
    }
    size_t got = sizeof buf - dst_left;
    if (got == 0) return n < 8 ? more : refused; // a shift alone
    if (got != 4) return refused;
    char32_t ch = static_cast<char32_t>(buf[0]) | static_cast<char32_t>(buf[1]) << 8 |
                  static_cast<char32_t>(buf[2]) << 16 | static_cast<char32_t>(buf[3]) << 24;
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return refused;
    return from_unicode(ch);
}
