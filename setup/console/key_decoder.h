// Turning the bytes a terminal sends into keys.  A key is a code page 437
// byte; Enter is 0x0D, ESC alone 0x1B.  Escape sequences (arrows, function
// keys, Alt+key, the terminal's own key strings) are taken whole, never
// read as ESC or as the letters they end in: only an ESC with nothing after
// it within the escape delay is the ESC key.  The few that edit a line
// (arrows left and right, Home, End, Delete) give the line editor's keys;
// the others give key_other.
#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "host_io.h"
#include "keys.h"

struct byte_source {
    virtual ~byte_source() = default;
    // The next byte, waiting at most timeout_ms (forever if negative).
    virtual input_byte next(int timeout_ms) = 0;

    // Bytes read past the end of a key, given back so that the key they
    // start is not lost; they come before anything new.
    std::string ahead;
    input_byte get(int timeout_ms)
    {
        if (ahead.empty()) return next(timeout_ms);
        const auto b = static_cast<unsigned char>(ahead[0]);
        ahead.erase(0, 1);
        return input_byte::of(b);
    }
    void give_back(const std::string& bytes) { ahead.insert(0, bytes); }

    // The last key was Enter, sent as CR at cr_at: an LF or NUL right
    // after it belongs to it.
    bool after_cr = false;
    std::chrono::steady_clock::time_point cr_at;
};

// The key strings of the terminal's terminfo entry (its k* capabilities),
// each with the key it gives.
struct terminal_keys {
    std::vector<std::pair<std::string, int>> strings;
    // The positions in `strings` in the order of their bytes: an entry
    // names a hundred and more, and each is looked for among those before.
    std::vector<std::size_t> by_bytes;
};

// Takes the capability `name` with the string `value` into `keys` (kbs,
// kent and the line editor's keys by their meaning, any other as a key
// that types nothing).  No entry can turn Enter, typing, BS, DEL, ESC,
// Ctrl-C or Ctrl-backslash into a function key.  kmous is left out: mouse
// reports are never asked for, and the sequence rules take one whole.
void add_terminal_key(terminal_keys& keys, const char* name, const char* value);

// The rest of a UTF-8 character whose first byte is `lead` (0x80 or
// above), as a code page 437 byte, or key_refused, or the end of the input
// that came instead.
int decode_character(byte_source& in, int lead);

// Reads one key from UTF-8 input (a terminal of another character set is
// read through charset.h, which gives UTF-8).  DEL and BS both give
// key_erase.  Every wait for the rest of a sequence is esc_delay_ms long.
// CR gives Enter at once; an LF or NUL that the next key finds within
// esc_delay_ms of it is dropped.
int decode_key(byte_source& in, int esc_delay_ms, const terminal_keys& keys = terminal_keys{});
