// Turning the bytes a terminal sends into keys.  A key is a code page 437
// byte; Enter is 0x0D, ESC alone 0x1B.  Escape sequences (arrows, function
// keys, Alt+key) are taken whole and dropped, never read as ESC: only an
// ESC with nothing after it within the escape delay is the ESC key.
#pragma once

struct byte_source {
    virtual ~byte_source() = default;
    // The next byte, waiting at most timeout_ms (forever if negative):
    // byte_none when none came in time, byte_end when input has ended.
    virtual int next(int timeout_ms) = 0;

    // A byte read past the end of a broken character, given back so that
    // the key it starts is not lost.
    int held = -1;
    int get(int timeout_ms)
    {
        int b = held;
        held = -1;
        return b >= 0 ? b : next(timeout_ms);
    }
};
constexpr int byte_none = -1;
constexpr int byte_end = -2;

// What decode_key gives besides keys (0 to 255) and key_ended.
constexpr int key_dropped = -10;    // a key that types no character
constexpr int key_refused = -11;    // a character code page 437 lacks
constexpr int key_interrupt = -12;  // Ctrl-C
constexpr int key_quit = -13;       // Ctrl-backslash

// The rest of a character whose first byte is `lead` (0x80 or above), as
// a code page 437 byte, or key_refused, or key_ended.
int decode_character(byte_source& in, int lead, bool utf8);

// Reads one key.  `utf8`: the terminal sends UTF-8; otherwise only ASCII is
// taken.  DEL and BS both give key_erase.
int decode_key(byte_source& in, bool utf8, int esc_delay_ms);
