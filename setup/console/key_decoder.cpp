// Key decoding; see key_decoder.h.
#include "key_decoder.h"

#include "codepage.h"
#include "presentation.h"

// Bytes of one sequence come together; a gap this long ends it.
static constexpr int sequence_gap_ms = 100;

static int drop_csi(byte_source& in)
{
    // Parameters and intermediates up to the final byte 0x40-0x7E.
    for (int i = 0; i < 64; ++i) {
        int b = in.get(sequence_gap_ms);
        if (b == byte_end) return key_ended;
        if (b == byte_none || (b >= 0x40 && b <= 0x7E)) break;
    }
    return key_dropped;
}

// The continuation bytes of a UTF-8 character whose lead byte is `lead`.
static int decode_utf8(byte_source& in, int lead)
{
    int more;
    char32_t ch;
    if ((lead & 0xE0) == 0xC0) { more = 1; ch = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { more = 2; ch = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { more = 3; ch = lead & 0x07; }
    else return key_refused;
    for (int i = 0; i < more; ++i) {
        int b = in.get(sequence_gap_ms);
        if (b == byte_end) return key_ended;
        if (b == byte_none) return key_refused;
        if ((b & 0xC0) != 0x80) {
            in.held = b;
            return key_refused;
        }
        ch = (ch << 6) | (b & 0x3F);
    }
    static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (ch < least[more] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
        return key_refused;
    unsigned char byte;
    if (!cp437::from_unicode(ch, byte)) return key_refused;
    return byte;
}

int decode_key(byte_source& in, bool utf8, int esc_delay_ms)
{
    int b = in.get(-1);
    if (b == byte_end) return key_ended;
    if (b == 0x1B) {
        int n = in.get(esc_delay_ms);
        if (n == byte_none) return 0x1B;
        if (n == byte_end) return 0x1B;
        if (n == '[') return drop_csi(in);
        if (n == 'O') {
            int f = in.get(sequence_gap_ms);
            return f == byte_end ? key_ended : key_dropped;
        }
        // Alt with a key: the key's whole character goes too.
        if (n >= 0x80 && utf8) {
            int k = decode_utf8(in, n);
            return k == key_ended ? key_ended : key_dropped;
        }
        return key_dropped;
    }
    if (b == 0x03) return key_interrupt;
    if (b == 0x1C) return key_quit;
    if (b == 0x7F || b == 0x08) return key_erase;
    if (b == 0x00) return key_dropped;
    if (b < 0x80) return b;
    return decode_character(in, b, utf8);
}

int decode_character(byte_source& in, int lead, bool utf8)
{
    return utf8 ? decode_utf8(in, lead) : key_refused;
}
