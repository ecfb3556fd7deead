// Code page 437, the DOS character set, and its Unicode glyphs.
// Names and texts inside the programs are code page 437 bytes; the host
// (terminal, file names) speaks Unicode as UTF-8.  Conversion happens only
// at that boundary, through these functions.
#pragma once
#include <string>

namespace cp437 {

// The glyph a PC screen shows for a byte, 0x00-0x1F and 0x7F included
// (smileys, arrows, house), as video memory would show it.
char32_t glyph(unsigned char byte);

// The byte that stands for a Unicode character in text: ASCII as itself,
// everything else only where code page 437 has it (0x80-0xFF).
// Returns false where code page 437 lacks the character.
bool from_unicode(char32_t ch, unsigned char& byte);

// Text bytes to UTF-8: bytes below 0x80 stay as they are, bytes from 0x80
// up become their glyph.
std::string to_utf8(const std::string& bytes);

// UTF-8 to text bytes.  Returns false on invalid UTF-8 (a stray or missing
// continuation byte, a cut sequence, an overlong form, a surrogate, a value
// above U+10FFFF) or a character that code page 437 lacks, the glyphs of
// 0x01-0x1F and 0x7F included (see from_unicode); `out` is then unspecified.
bool from_utf8(const std::string& utf8, std::string& out);

} // namespace cp437
