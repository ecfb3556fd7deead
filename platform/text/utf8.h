// UTF-8, the host's encoding of Unicode, both ways: the one decoder that
// the code page conversion, the key decoder and the plain input share, and
// the one encoder.
#pragma once
#include <string>
#include <string_view>

namespace utf8 {

// How many bytes the character that starts with `lead` has: 1 for ASCII,
// 2 to 4 for a lead byte, 0 for a byte that starts none (a continuation
// byte, 0xF8-0xFF).
int length(unsigned char lead);

// 0x80-0xBF, the bytes after a lead.
bool is_continuation(unsigned char byte);

// The character that `bytes` are: exactly one lead byte and as many
// continuation bytes as it announces.  False for anything else, and for an
// overlong form, a surrogate or a value above U+10FFFF.
bool decode(std::string_view bytes, char32_t& ch);

// Appends one character.  A value that is no character (a surrogate, or
// above U+10FFFF) is appended as U+FFFD.
void append(std::string& out, char32_t ch);

} // namespace utf8
