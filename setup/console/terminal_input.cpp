// The terminal's input; see terminal_input.h.
#include "terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "charset.h"
#include "codepage.h"
#include "utf8.h"

input_byte terminal_input::next(int timeout_ms)
{
    if (typed.empty()) {
        const input_byte b = terminal_byte(timeout_ms);
        if (!b.is_byte() || b.value < 0x80 || charset_kind_in_use() == charset_kind::utf8) return b;
        take_character(b.value);
    }
    const auto b = static_cast<unsigned char>(typed[0]);
    typed.erase(0, 1);
    return input_byte::of(b);
}

// A character code page 437 lacks becomes a byte that no UTF-8 has, which
// the decoder refuses.
void terminal_input::take_character(unsigned char lead)
{
    unsigned char bytes[8];
    std::size_t n = 0;
    bytes[n++] = lead;
    for (;;) {
        const charset_decoded r = charset_decode(bytes, n);
        if (r.what == charset_decoded::kind::character) {
            if (r.byte >= 0x80)
                utf8::append(typed, cp437::glyph(r.byte));
            else
                typed += static_cast<char>(r.byte);
            return;
        }
        const input_byte b = r.what == charset_decoded::kind::more && n < sizeof bytes
                                 ? terminal_byte(esc_delay)
                                 : input_byte{};
        if (!b.is_byte()) {
            typed += '\xFF';
            return;
        }
        bytes[n++] = b.value;
    }
}

int terminal_input::ending_key()
{
    for (;;) {
        pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 0) <= 0) break;
        char bytes[64];
        ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) return key_hangup; // as a key read takes it
        read_while_busy.append(bytes, static_cast<std::size_t>(n));
    }
    if (read_while_busy.find('\x03') != std::string::npos) return key_interrupt;
    if (read_while_busy.find('\x1c') != std::string::npos) return key_quit;
    return 0;
}

input_byte terminal_input::terminal_byte(int timeout_ms)
{
    if (end.is_end()) return end;
    if (!read_while_busy.empty()) {
        const auto b = static_cast<unsigned char>(read_while_busy[0]);
        read_while_busy.erase(0, 1);
        return input_byte::of(b);
    }
    for (;;) {
        bool resize = false;
        const input_byte b = wait_for_byte(STDIN_FILENO, timeout_ms, resize);
        if (b.is_end()) end = b;
        if (!resize) return b;
        if (on_resize) {
            const input_byte meanwhile = on_resize();
            if (meanwhile.is_end()) end = meanwhile;
        }
        if (end.is_end()) return end;
    }
}
