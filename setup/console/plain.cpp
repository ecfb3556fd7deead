// The plain presentation, for pipes, files and scripts: the texts that
// con_print writes go to standard output as UTF-8, with no escape codes;
// boxes, fills, clears, cursor moves and echo show nothing.  Keys are
// single characters of standard input, lines run to LF with CR dropped, so
// `printf '...' | setup` answers the questions one line each.
#include <unistd.h>

#include <string>

#include "codepage.h"
#include "host_io.h"
#include "key_decoder.h"
#include "presentation.h"

namespace {

struct plain_presentation final : presentation, byte_source {
    std::string out;
    bool ends_in_newline = true;
    bool closed = false;

    void text(const std::string& bytes) override
    {
        if (bytes.empty()) return;
        // Control codes from a loaded value must not reach a terminal that
        // reads the output.
        std::string shown;
        for (char ch : bytes)
            if (ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F)) shown += ch;
        out += cp437::to_utf8(shown);
        ends_in_newline = bytes.back() == '\n';
    }

    void flush()
    {
        write_all(STDOUT_FILENO, out);
        out.clear();
    }

    void show(const screen_model&) override { flush(); }

    bool flush_before_note() override
    {
        flush();
        return ends_in_newline;
    }

    int next(int timeout_ms) override
    {
        bool resized = false;  // nothing to repaint here
        for (;;) {
            int b = wait_for_byte(STDIN_FILENO, timeout_ms, resized);
            if (b != byte_none || !resized) return b;
            resized = false;
        }
    }

    // One character of input as a code page 437 byte; characters that
    // code page 437 lacks are skipped.
    int character()
    {
        for (;;) {
            int b = get(-1);
            if (b == byte_end) return key_ended;
            if (b < 0x80) return b;
            int k = decode_character(*this, b, true);
            if (k != key_refused) return k;
        }
    }

    int key() override { return character(); }

    bool reads_lines() const override { return true; }

    bool line(std::string& text, std::size_t cap) override
    {
        text.clear();
        bool any = false;
        for (;;) {
            int k = character();
            if (k == key_ended) return any;
            any = true;
            if (k == '\n') return true;
            if (k == '\r') continue;
            if (k < 0x20 || k == 0x7F) continue;
            if (text.size() < cap) text += static_cast<char>(k);
        }
    }

    void close(const screen_model&) override
    {
        if (closed) return;
        closed = true;
        if (!ends_in_newline) out += '\n';
        flush();
    }
};

}  // namespace

std::unique_ptr<presentation> make_plain_presentation()
{
    return std::make_unique<plain_presentation>();
}
