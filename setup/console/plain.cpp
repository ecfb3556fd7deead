// The plain presentation, for pipes, files and scripts: the texts that
// con_print writes go to standard output as UTF-8, with no escape codes;
// boxes, fills, clears and cursor moves print nothing.  Keys are single
// characters of standard input, lines run to LF with CR dropped, so
// `printf '...' | setup` answers the questions one line each.  Each answer
// is echoed where the terminal would show it (a line after its prompt, a
// key read with echo where it was echoed), so a transcript reads as a
// dialogue.  A script cannot hear a beep: a line the terminal would refuse
// (longer than its field, a control character such as a tab, a character
// code page 437 lacks) is handed to the console as refused, with a line
// that names the question, and the console ends the run.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "codepage.h"
#include "host_io.h"
#include "key_decoder.h"
#include "presentation.h"
#include "utf8.h"
#include "write_all.h"

namespace {

// -- Refusals, in words safe to show

std::string hex_bytes(const std::string& bytes)
{
    std::string text;
    for (unsigned char b : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s0x%02X", text.empty() ? "" : " ", b);
        text += hex;
    }
    return text;
}

// Why a character that code page 437 lacks is refused: a C1 control
// (U+0080 to U+009F) would act on a terminal, so it is named by its code.
std::string lacking(const std::string& bytes)
{
    char32_t ch;
    if (!utf8::decode(bytes, ch))
        return "holds the bytes " + hex_bytes(bytes) + ", which are no UTF-8 character";
    if (ch < 0xA0) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
        return std::string("holds the control character ") + code;
    }
    return "holds \"" + bytes + "\", a character code page 437 lacks";
}

// The line for standard error when the answer to `prompt` (UTF-8) is
// refused for `why`.
std::string refusal_line(std::string question, const std::string& why)
{
    const std::size_t first = question.find_first_not_of(' ');
    question = first == std::string::npos ? std::string() : question.substr(first);
    while (!question.empty() && question.back() == ' ') question.pop_back();
    return "setup: the answer to \"" + question + "\" " + why +
           "; the terminal would refuse it, so nothing was written";
}

// -- Standard input, one character at a time

struct plain_input final : byte_source {
    // The bytes of the character being read, for a refusal's message.
    std::string raw;
    // The errno of a read that failed.
    int failed_errno = 0;

    input_byte next(int timeout_ms) override
    {
        bool resized = false; // nothing to repaint here
        for (;;) {
            const input_byte b = wait_for_byte(STDIN_FILENO, timeout_ms, resized);
            if (b.is_byte()) raw += static_cast<char>(b.value);
            if (b.what == input_byte::kind::failed) failed_errno = b.error;
            if (!b.is_none() || !resized) return b;
            resized = false;
        }
    }

    // One character as a code page 437 byte, or key_refused for one that
    // code page 437 lacks (or bytes that are no UTF-8 at all), or the end
    // of the input.
    int character()
    {
        // What the decoder takes is the bytes queued ahead, then new ones;
        // what it gives back (the start of the next key) ends that run.
        raw = ahead;
        const input_byte b = get(-1);
        if (!b.is_byte()) return key_of_end(b);
        int k = b.value < 0x80 ? b.value : decode_character(*this, b.value);
        raw.erase(raw.size() >= ahead.size() ? raw.size() - ahead.size() : 0);
        return k;
    }
};

// -- The transcript on standard output

struct transcript {
    std::string out;
    bool ends_in_newline = true;
    // The model as the last wait saw it; it lives for the whole run.
    const screen_model* screen = nullptr;
    // Where the text written so far ends on the screen: an answer read
    // elsewhere (after a cursor move) is shown with its prompt again.
    int text_row = -1, text_col = -1;
    // The key last read and where the hardware cursor stood for it: if the
    // console echoed it, the cursor has moved on by one cell.
    int last_key = -1, key_row = 0, key_col = 0;

    void flush()
    {
        write_all(STDOUT_FILENO, out);
        out.clear();
    }

    void note_key(int k)
    {
        if (!screen) return;
        last_key = k;
        key_row = screen->hw_row;
        key_col = screen->hw_col;
    }

    void show_key_echo()
    {
        if (last_key < 0 || !screen) return;
        // Echo moves the hardware cursor on by one cell; nothing else moves
        // it without a text or a wait coming first.
        const bool wraps = key_col + 1 == screen_cols;
        const int row = wraps ? std::min(key_row + 1, screen->rows - 1) : key_row;
        const int col = wraps ? 0 : key_col + 1;
        if (screen->hw_row == row && screen->hw_col == col) {
            out += cp437::to_utf8(std::string(1, static_cast<char>(last_key)));
            ends_in_newline = false;
        }
        last_key = -1;
    }

    void text(const std::string& bytes)
    {
        if (bytes.empty()) return;
        show_key_echo();
        // Control codes from a loaded value must not reach a terminal that
        // reads the output.
        std::string shown;
        for (char ch : bytes)
            if (ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F)) shown += ch;
        out += cp437::to_utf8(shown);
        ends_in_newline = bytes.back() == '\n';
        if (screen) {
            text_row = screen->row;
            text_col = screen->col;
        }
    }

    void show(const screen_model& s)
    {
        screen = &s;
        if (text_row < 0) {
            // The texts before the first wait end where the cursor stands.
            text_row = s.row;
            text_col = s.col;
        }
        show_key_echo();
        flush();
    }

    // The prompt the hardware cursor stands after, as the terminal shows it.
    std::string prompt() const
    {
        if (!screen) return std::string();
        return cp437::to_utf8(screen_row_text(*screen, screen->hw_row).substr(0, screen->hw_col));
    }

    // The answer after its prompt, as the terminal shows it.
    void echo_line(const std::string& text)
    {
        if (screen && (text_row != screen->hw_row || text_col != screen->hw_col)) {
            out += "\n" + prompt();
            ends_in_newline = false;
        }
        if (!text.empty()) {
            out += cp437::to_utf8(text);
            ends_in_newline = false;
        }
        if (screen) {
            text_row = screen->hw_row;
            text_col = screen->hw_col;
        }
    }

    void end()
    {
        // The last key (the one that ends the run) is never echoed.
        last_key = -1;
        if (!ends_in_newline) out += '\n';
        flush();
    }
};

struct plain_presentation final : presentation {
    plain_input in;
    transcript shown;
    bool closed = false;
    std::string refused; // why the last line was refused

    void text(const std::string& bytes) override { shown.text(bytes); }
    void show(const screen_model& s) override { shown.show(s); }

    bool flush_before_note() override
    {
        shown.flush();
        return shown.ends_in_newline;
    }

    int read_error() const override { return in.failed_errno; }
    std::string refusal() const override { return refused; }

    int key() override
    {
        shown.show_key_echo();
        for (;;) {
            int k = in.character();
            // No key of a choice is a character code page 437 lacks: the
            // terminal passes over it the same way.
            if (k == key_refused) continue;
            shown.note_key(k);
            return k;
        }
    }

    bool reads_lines() const override { return true; }

    int refuse(const std::string& why)
    {
        refused = refusal_line(shown.prompt(), why);
        return key_answer_refused;
    }

    int line(std::string& text, std::size_t cap) override
    {
        shown.show_key_echo();
        text.clear();
        bool any = false;
        for (;;) {
            int k = in.character();
            // The last line may lack its LF; a failed read or a signal
            // ends the run however much of the line has come.
            if (k == key_ended && any) break;
            if (key_ends_input(k)) return k;
            any = true;
            if (k == '\n') break;
            if (k == '\r') continue;
            if (k == key_refused) return refuse(lacking(in.raw));
            if (k == 0x08 || k == 0x7F) {
                // Backspace, as the line editor takes it.
                if (!text.empty()) text.pop_back();
                continue;
            }
            if (k == '\t') return refuse("holds a tab");
            if (k < 0x20) return refuse("holds the control character " + hex_bytes(in.raw));
            if (text.size() >= cap)
                return refuse("is longer than the " + std::to_string(cap) +
                              " characters it can hold");
            text += static_cast<char>(k);
        }
        shown.echo_line(text);
        return 0x0D;
    }

    void close(const screen_model&) override
    {
        if (closed) return;
        closed = true;
        shown.end();
    }
};

} // namespace

std::unique_ptr<presentation> make_plain_presentation()
{
    return std::make_unique<plain_presentation>();
}
