// The locale's character set on the terminal, both ways: how a code page
// 437 cell is shown, and which code page 437 byte a typed character is.
// UTF-8 and the other sets go through iconv from the locale's codeset
// (nl_langinfo(CODESET)); a code page 437 locale (IBM437, CP437), as BBS
// terminals speak, passes the bytes through unchanged.
#pragma once
#include <cstddef>
#include <string>

enum class charset_kind { utf8, cp437, other };

// Opens the converters for the locale in force (setlocale(LC_CTYPE, "") must
// have run).  False where iconv has no conversion for it: then only ASCII
// is shown and taken.  May be called again after a locale change.
bool charset_open();

charset_kind charset_kind_in_use();

// A code page 437 byte as the terminal's character set writes it; "" where
// the set lacks the character (the caller then shows '?' or, for frame
// lines, line drawing of the terminal's own).  Bytes 0x20-0x7E are always
// themselves.
const std::string& charset_glyph(unsigned char cp437);

// Input in a set other than UTF-8 (UTF-8 goes to the key decoder as it is
// typed: decode_character): `bytes` holds the first n bytes of one typed
// character (n >= 1, the first one 0x80 or above).  Gives its code page 437
// byte, or that the character needs another byte, or that it is refused:
// no valid character, or one that code page 437 lacks.
struct charset_decoded {
    enum class kind { character, more, refused };
    kind what;
    unsigned char byte; // the code page 437 byte of a character
};
charset_decoded charset_decode(const unsigned char* bytes, std::size_t n);

// For tests: opens the converters for a named codeset instead of the
// locale's ("UTF-8", "IBM437", "ISO-8859-1", ...).
bool charset_open_codeset(const char* codeset);
