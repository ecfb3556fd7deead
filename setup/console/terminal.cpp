// The terminal presentation: the only file that sends terminal codes.
// ncurses' terminfo layer gives the codes for this terminal; the cells go
// out from the screen model ourselves, only those that changed since the
// last picture, so there is no alternate screen and the last picture stays
// in the terminal after the run.
#include <curses.h>
#include <term.h>
#undef lines
#undef columns
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "host_io.h"
#include "key_decoder.h"
#include "presentation.h"
#include "run_end.h"

namespace {

// PC colour order (blue bit 0, red bit 2) to ANSI order (red bit 0, blue
// bit 2).
int ansi_colour(int dos) { return (dos & 2) | ((dos & 1) << 2) | ((dos & 4) >> 2); }

const char* cap(const char* name)
{
    char* s = tigetstr(name);
    return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

bool flag(const char* name) { return tigetflag(name) > 0; }

struct terminal_presentation final : presentation, byte_source {
    termios saved_modes{};
    bool raw = false;
    bool restored = false;
    bool utf8 = false;
    int esc_delay = 50;
    int model_rows = 25;
    int term_rows = 25, term_cols = 80;
    int colours = 8;
    bool back_colour_erase = false;
    bool avoid_last_cell = false;

    // What the terminal shows now; ch 0 stands for unknown.
    std::vector<screen_cell> sent;
    int pen = -1;             // attribute in force on the terminal, -1 unknown
    int cur_row = -1, cur_col = -1;  // terminal cursor, -1 unknown
    bool acs = false;
    bool repaint = true;
    std::string out;
    int bells = 0;
    const screen_model* last = nullptr;

    bool open()
    {
        utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        if (const char* d = std::getenv("ESCDELAY")) {
            char* end;
            long v = std::strtol(d, &end, 10);
            if (*d && !*end && v >= 0 && v <= 10000) esc_delay = static_cast<int>(v);
        }
        int err = 0;
        if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
            const char* t = std::getenv("TERM");
            std::fprintf(stderr, "setup: the terminal type \"%s\" is not known here\n",
                         t ? t : "");
            return false;
        }
        if (!cap("cup")) {
            std::fprintf(stderr, "setup: this terminal cannot place the cursor\n");
            return false;
        }
        query_size();
        if (term_cols < screen_cols || term_rows < 24) {
            std::fprintf(stderr,
                         "setup: the terminal is %d columns by %d rows; "
                         "setup needs at least 80 columns by 24 rows\n",
                         term_cols, term_rows);
            return false;
        }
        model_rows = term_rows;
        colours = tigetnum("colors");
        back_colour_erase = flag("bce");
        avoid_last_cell = flag("am") && !flag("xenl");
        if (tcgetattr(STDIN_FILENO, &saved_modes) != 0) {
            std::perror("setup: cannot read the terminal's modes");
            return false;
        }
        termios modes = saved_modes;
        modes.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        modes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        modes.c_cflag |= CS8;
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) {
            std::perror("setup: cannot set the terminal's modes");
            return false;
        }
        raw = true;
        return true;
    }

    void query_size()
    {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            term_rows = ws.ws_row;
            term_cols = ws.ws_col;
        } else {
            term_rows = tigetnum("lines") > 0 ? tigetnum("lines") : 25;
            term_cols = tigetnum("cols") > 0 ? tigetnum("cols") : 80;
        }
    }

    int rows() const override { return model_rows; }

    void put(const char* s)
    {
        if (s) out += s;
    }

    void set_pen(int attr)
    {
        if (attr == pen) return;
        put(cap("sgr0"));
        acs = false;
        int fg = attr & 0x0F, bg = (attr >> 4) & 7;
        bool bright = fg & 8;
        if (colours >= 8) {
            if (bright && colours < 16) put(cap("bold"));
            int f = ansi_colour(fg & 7) + (bright && colours >= 16 ? 8 : 0);
            if (const char* af = cap("setaf")) put(tiparm(af, f));
            if (const char* ab = cap("setab")) put(tiparm(ab, ansi_colour(bg)));
        } else if (bright) {
            put(cap("bold"));
        }
        if (attr & 0x80) put(cap("blink"));
        pen = attr;
    }

    void move_to(int r, int c)
    {
        if (r == cur_row && c == cur_col) return;
        put(tiparm(cap("cup"), r, c));
        cur_row = r;
        cur_col = c;
    }

    // A line-drawing character as the terminal's alternate set has it, for
    // terminals that take no UTF-8.
    static char line_char(unsigned char ch)
    {
        switch (ch) {
        case 0xC9: return 'l';
        case 0xBB: return 'k';
        case 0xC8: return 'm';
        case 0xBC: return 'j';
        case 0xCD: return 'q';
        case 0xBA: return 'x';
        default: return 0;
        }
    }

    void glyph(unsigned char ch)
    {
        if (utf8) {
            if (ch >= 0x20 && ch < 0x7F) out += static_cast<char>(ch);
            else cp437::append_utf8(out, cp437::glyph(ch));
            return;
        }
        char line = line_char(ch);
        if (line && cap("smacs") && cap("rmacs")) {
            if (!acs) put(cap("smacs"));
            acs = true;
            out += line;
            return;
        }
        if (acs) put(cap("rmacs"));
        acs = false;
        if (line) out += (ch == 0xCD ? '-' : ch == 0xBA ? '|' : '+');
        else out += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : '?';
    }

    // Blanks show only their background: a blank that differs from the
    // one on the terminal in its foreground alone need not be sent.
    static bool same_look(const screen_cell& a, const screen_cell& b)
    {
        if (a.ch == b.ch && a.attr == b.attr) return true;
        return a.ch == ' ' && b.ch == ' ' && (a.attr & 0x70) == (b.attr & 0x70);
    }

    // A short run of cells that already look right between the terminal
    // cursor and the next changed cell is cheaper written again than
    // jumped over with a cursor address.
    void bridge_gap(const screen_model& s, int r, int c)
    {
        if (pen < 0 || r != cur_row || cur_col < 0 || c <= cur_col || c - cur_col > 4) return;
        for (int g = cur_col; g < c; ++g) {
            const screen_cell& cell = s.at(r, g);
            screen_cell blank{' ', static_cast<unsigned char>(pen)};
            if (cell.attr != pen && !same_look(cell, blank)) return;
        }
        for (; cur_col < c; ++cur_col) {
            const screen_cell& cell = s.at(r, cur_col);
            glyph(cell.ch);
            screen_cell shown{' ', static_cast<unsigned char>(pen)};
            sent[r * screen_cols + cur_col] = cell.attr == pen ? cell : shown;
        }
    }

    void paint(const screen_model& s)
    {
        int rows_shown = std::min(s.rows, term_rows);
        int cols_shown = std::min(screen_cols, term_cols);
        if (repaint) {
            sent.assign(static_cast<size_t>(s.rows) * screen_cols, screen_cell{0, 0});
            set_pen(0x07);
            put(cap("clear"));
            cur_row = cur_col = -1;
            if (back_colour_erase)
                std::fill(sent.begin(), sent.end(), screen_cell{' ', 0x07});
            repaint = false;
        }
        for (int r = 0; r < rows_shown; ++r) {
            for (int c = 0; c < cols_shown; ++c) {
                const screen_cell& want = s.at(r, c);
                screen_cell& have = sent[r * screen_cols + c];
                if (same_look(have, want)) continue;
                if (avoid_last_cell && r == term_rows - 1 && c == term_cols - 1) continue;
                bridge_gap(s, r, c);
                move_to(r, c);
                set_pen(want.attr);
                glyph(want.ch);
                have = want;
                if (++cur_col >= term_cols) cur_row = cur_col = -1;
            }
        }
        if (acs) put(cap("rmacs"));
        acs = false;
        if (s.hw_row < term_rows && s.hw_col < term_cols) move_to(s.hw_row, s.hw_col);
        for (; bells > 0; --bells) out += '\a';
    }

    void send_out()
    {
        write_all(STDOUT_FILENO, out);
        out.clear();
    }

    void show(const screen_model& s) override
    {
        last = &s;
        paint(s);
        send_out();
    }

    void beep() override { ++bells; }

    int next(int timeout_ms) override
    {
        for (;;) {
            bool resize = false;
            int b = wait_for_byte(STDIN_FILENO, timeout_ms, resize);
            // A raw terminal has no end of input: it has hung up, and its
            // SIGHUP may come only after the end is read.
            if (b == byte_end) run_end_signal(SIGHUP);
            if (!resize) return b;
            resized();
        }
    }

    void resized()
    {
        query_size();
        repaint = true;
        pen = -1;
        if (last) show(*last);
    }

    int key() override
    {
        for (;;) {
            int k = decode_key(*this, utf8, esc_delay);
            if (k == key_interrupt) run_end_signal(SIGINT);
            if (k == key_quit) run_end_signal(SIGQUIT);
            if (k == key_refused) {
                ++bells;
                if (last) show(*last);
                continue;
            }
            if (k == key_dropped) continue;
            return k;
        }
    }

    bool holds_terminal() const override { return raw && !restored; }

    void close(const screen_model& s) override
    {
        if (restored || !raw) return;
        restored = true;
        paint(s);
        // The shell's prompt goes on a fresh line below the last text.
        int r = std::min(std::max(s.row, s.hw_row), term_rows - 1);
        move_to(r, 0);
        put(cap("sgr0"));
        out += "\r\n";
        send_out();
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }
};

}  // namespace

std::unique_ptr<presentation> make_terminal_presentation()
{
    auto t = std::make_unique<terminal_presentation>();
    if (!t->open()) std::exit(1);
    return t;
}

std::unique_ptr<presentation> make_presentation()
{
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return make_terminal_presentation();
    return make_plain_presentation();
}
