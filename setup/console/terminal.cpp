// The terminal presentation: the only file that sends terminal codes.
// ncurses' terminfo layer gives the codes for this terminal; the cells go
// out from the screen model ourselves, only those that changed since the
// last picture, so there is no alternate screen and the last picture stays
// in the terminal after the run.  Characters go out in the locale's
// character set (charset.h), and typed ones come in from it.
#include <curses.h>
#include <term.h>
#undef lines
#undef columns
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "charset.h"
#include "codepage.h"
#include "utf8.h"
#include "host_io.h"
#include "key_decoder.h"
#include "presentation.h"
#include "write_all.h"

namespace {

// PC colour order (blue bit 0, red bit 2) to ANSI order (red bit 0, blue
// bit 2).
int ansi_colour(int dos)
{
    return (dos & 2) | ((dos & 1) << 2) | ((dos & 4) >> 2);
}

const char* cap(const char* name)
{
    char* s = tigetstr(name);
    return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

bool flag(const char* name)
{
    return tigetflag(name) > 0;
}

// The line speed in bits per second, for padding.
long line_speed(speed_t s)
{
    static const struct {
        speed_t code;
        long bps;
    } speeds[] = {
        {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
        {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
        {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const auto& e : speeds)
        if (e.code == s) return e.bps;
    return 0;
}

// A padding mark "$<5>", "$<2.5*/>" at `p`: its length, the delay in tenths
// of a millisecond and whether it is mandatory; 0 where `p` holds none.
std::size_t padding_mark(const char* p, long& tenths, bool& per_line, bool& mandatory)
{
    if (p[0] != '$' || p[1] != '<') return 0;
    const char* q = p + 2;
    if (!std::isdigit(static_cast<unsigned char>(*q)) && *q != '.') return 0;
    tenths = 0;
    for (; std::isdigit(static_cast<unsigned char>(*q)); ++q)
        tenths = std::min(tenths * 10 + (*q - '0'), 1000000L);
    tenths *= 10;
    if (*q == '.') {
        ++q;
        if (std::isdigit(static_cast<unsigned char>(*q))) tenths += *q++ - '0';
        while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    }
    per_line = mandatory = false;
    for (; *q == '*' || *q == '/'; ++q) (*q == '*' ? per_line : mandatory) = true;
    if (*q != '>') return 0;
    return static_cast<std::size_t>(q + 1 - p);
}

// How a terminal shows the PC's sixteen colours.
enum class colour_kind {
    none,    // bold for bright, reverse video for a coloured background
    eight,   // eight colours, bold for bright
    palette, // 16 to 256 colours: bright is the colour + 8
    direct,  // setaf above 7 is an RGB value: bright is SGR 90-97
};

// The line-drawing characters of code page 437, with the terminal's
// alternate-set letter and the ASCII that stands in where it has neither.
struct line_glyph {
    unsigned char cp437;
    char acs;
    char ascii;
};
constexpr line_glyph line_glyphs[] = {
    {0xC9, 'l', '+'}, {0xBB, 'k', '+'}, {0xC8, 'm', '+'}, {0xBC, 'j', '+'}, {0xCD, 'q', '-'},
    {0xBA, 'x', '|'}, {0xCC, 't', '+'}, {0xB9, 'u', '+'}, {0xCA, 'v', '+'}, {0xCB, 'w', '+'},
    {0xCE, 'n', '+'}, {0xDA, 'l', '+'}, {0xBF, 'k', '+'}, {0xC0, 'm', '+'}, {0xD9, 'j', '+'},
    {0xC4, 'q', '-'}, {0xB3, 'x', '|'}, {0xC3, 't', '+'}, {0xB4, 'u', '+'}, {0xC1, 'v', '+'},
    {0xC2, 'w', '+'}, {0xC5, 'n', '+'},
};

const line_glyph* line_glyph_of(unsigned char ch)
{
    for (const line_glyph& g : line_glyphs)
        if (g.cp437 == ch) return &g;
    return nullptr;
}

// What a cell's attribute turns on at the terminal.
struct pen_look {
    int fg = -1, bg = -1; // PC colours (0-15, 0-7), -1 none
    bool bold = false, blink = false, reverse = false;
};

struct terminal_presentation final : presentation, byte_source {
    termios saved_modes{};
    bool raw = false;
    bool restored = false;
    int esc_delay = 50;
    terminal_keys keys; // the entry's own key strings
    long speed = 0;     // of the line, in bits per second, for padding
    bool needs_padding = false, pad_by_waiting = false;
    int model_rows = 25;
    int term_rows = 25, term_cols = 80;
    colour_kind colour = colour_kind::none;
    bool back_colour_erase = false;
    char acs_map[128] = {}; // alternate-set character per vt100 letter
    bool avoid_last_cell = false;

    // What the terminal shows now; ch 0 stands for unknown.
    std::vector<screen_cell> sent;
    int pen = -1; // attribute in force on the terminal, -1 unknown
    pen_look pen_shown;
    int cur_row = -1, cur_col = -1; // terminal cursor, -1 unknown
    bool acs = false;               // the alternate set is on
    bool repaint = true;
    bool acs_enabled = false; // enacs has gone out
    bool cursor_wanted = true, cursor_shown = true;
    std::string out;
    int bells = 0;
    const screen_model* last = nullptr;

    bool open()
    {
        charset_open(); // without a converter only ASCII is shown and taken
        if (const char* d = std::getenv("ESCDELAY")) {
            char* end;
            long v = std::strtol(d, &end, 10);
            if (*d && !*end && v >= 0 && v <= 10000) esc_delay = static_cast<int>(v);
        }
        const char* type = std::getenv("TERM");
        if (type == nullptr || *type == '\0') {
            std::fprintf(stderr, "setup: TERM is not set, so the terminal's type is not known; "
                                 "set TERM to it (for example TERM=vt100) and run setup again\n");
            return false;
        }
        int err = 0;
        if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
            std::fprintf(stderr,
                         "setup: the terminal type \"%s\" is not known here; set TERM to a type "
                         "that terminfo knows (for example TERM=vt100) and run setup again\n",
                         type);
            return false;
        }
        if (!cap("cup")) {
            std::fprintf(stderr, "setup: this terminal cannot place the cursor\n");
            return false;
        }
        keys = terminfo_keys();
        query_size();
        if (term_cols < screen_cols || term_rows < 24) {
            std::fprintf(stderr,
                         "setup: the terminal is %d columns by %d rows; "
                         "setup needs at least 80 columns by 24 rows\n",
                         term_cols, term_rows);
            return false;
        }
        model_rows = term_rows;
        colour = colour_kind_of_terminal();
        read_acs_map();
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
        speed = line_speed(cfgetospeed(&saved_modes));
        int pb = tigetnum("pb");
        needs_padding = !flag("xon") && speed >= std::max(pb, 0);
        pad_by_waiting = flag("npc");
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

    static colour_kind colour_kind_of_terminal()
    {
        int n = tigetnum("colors");
        bool fg = cap("setaf") || cap("setf"), bg = cap("setab") || cap("setb");
        if (n < 8 || !fg || !bg) return colour_kind::none;
        bool rgb = flag("RGB") || tigetnum("RGB") > 0 || cap("RGB");
        if (cap("setaf") && (n >= (1 << 24) || rgb)) return colour_kind::direct;
        if (cap("setaf") && n >= 16) return colour_kind::palette;
        return colour_kind::eight;
    }

    // acsc pairs a vt100 line-drawing letter with the character that this
    // terminal's alternate set shows it as.
    void read_acs_map()
    {
        const char* acsc = cap("acsc");
        if (!acsc || !cap("smacs") || !cap("rmacs")) return;
        for (; acsc[0] && acsc[1]; acsc += 2) {
            unsigned char letter = static_cast<unsigned char>(acsc[0]);
            if (letter < 128) acs_map[letter] = acsc[1];
        }
    }

    // Every code goes out as tputs would send it: a padding mark ("$<5>")
    // is never shown; it becomes a delay only where the terminal needs one
    // (mandatory, or no flow control at or above the padding speed).
    void put(const char* s, int affected = 1)
    {
        if (!s) return;
        while (*s) {
            long tenths;
            bool per_line, mandatory;
            std::size_t n = padding_mark(s, tenths, per_line, mandatory);
            if (n == 0) {
                out += *s++;
                continue;
            }
            s += n;
            if (per_line) tenths *= std::max(affected, 1);
            if (mandatory || needs_padding) pad(tenths);
        }
    }

    void pad(long tenths)
    {
        if (tenths <= 0) return;
        if (pad_by_waiting || speed <= 0) {
            send_out();
            long us = std::min(tenths, 100000L) * 100;
            timespec wait{us / 1000000, (us % 1000000) * 1000};
            nanosleep(&wait, nullptr);
            return;
        }
        // Characters at the line speed: ten bits each.
        long chars = (speed / 10) * tenths / 10000;
        const char* pc = cap("pad");
        char fill = pc && *pc ? *pc : '\0';
        out.append(static_cast<std::size_t>(std::min(chars, 10000L)), fill);
    }

    void put_colour(const char* af, const char* setf, int dos)
    {
        if (af)
            put(tiparm(af, ansi_colour(dos)));
        else if (setf)
            put(tiparm(setf, dos)); // setf counts in PC order
    }

    pen_look look_of(int attr) const
    {
        pen_look l;
        int fg = attr & 0x0F, bg = (attr >> 4) & 7;
        bool bright = fg & 8;
        l.blink = attr & 0x80;
        if (colour == colour_kind::none) {
            l.bold = bright;
            l.reverse = bg != 0;
            return l;
        }
        l.fg = colour == colour_kind::eight ? fg & 7 : fg;
        l.bg = bg;
        l.bold = bright && colour == colour_kind::eight;
        return l;
    }

    void put_foreground(int fg)
    {
        int base = fg & 7;
        bool bright = fg & 8;
        if (bright && colour == colour_kind::direct) {
            out += "\033[9";
            out += static_cast<char>('0' + ansi_colour(base));
            out += 'm';
        } else if (bright && colour == colour_kind::palette) {
            put(tiparm(cap("setaf"), ansi_colour(base) + 8));
        } else {
            put_colour(cap("setaf"), cap("setf"), base);
        }
    }

    // Only what differs from the pen on the terminal is sent; a mode that
    // has to go off costs a reset and everything again.
    void set_pen(int attr)
    {
        if (attr == pen) return;
        pen_look want = look_of(attr);
        pen_look have = pen_shown;
        bool reset = pen < 0 || (have.bold && !want.bold) || (have.blink && !want.blink) ||
                     (have.reverse && !want.reverse);
        if (reset) {
            alternate_set(false); // not every sgr0 leaves it
            put(cap("sgr0"));
            have = pen_look{};
        }
        if (want.bold && !have.bold) put(cap("bold"));
        if (want.blink && !have.blink) put(cap("blink"));
        if (want.reverse && !have.reverse) put(cap("rev"));
        if (want.fg >= 0 && want.fg != have.fg) put_foreground(want.fg);
        if (want.bg >= 0 && want.bg != have.bg) put_colour(cap("setab"), cap("setb"), want.bg);
        pen = attr;
        pen_shown = want;
    }

    void move_to(int r, int c)
    {
        if (r == cur_row && c == cur_col) return;
        put(tiparm(cap("cup"), r, c));
        cur_row = r;
        cur_col = c;
    }

    void alternate_set(bool on)
    {
        if (on == acs) return;
        if (on && !acs_enabled) put(cap("enacs")); // once, before its first use
        acs_enabled = true;
        put(cap(on ? "smacs" : "rmacs"));
        acs = on;
    }

    // A cell's character in the locale's character set; frame lines the set
    // lacks come from the terminal's alternate set, else ASCII, and any
    // other character it lacks shows as '?'.
    void glyph(unsigned char ch)
    {
        const std::string& shown = charset_glyph(ch);
        if (!shown.empty()) {
            alternate_set(false);
            out += shown;
            return;
        }
        const line_glyph* line = line_glyph_of(ch);
        if (line && acs_map[static_cast<unsigned char>(line->acs)]) {
            alternate_set(true);
            out += acs_map[static_cast<unsigned char>(line->acs)];
            return;
        }
        alternate_set(false);
        out += line ? line->ascii : '?';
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
            put(cap("clear"), term_rows);
            cur_row = cur_col = -1;
            if (back_colour_erase) std::fill(sent.begin(), sent.end(), screen_cell{' ', 0x07});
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
        alternate_set(false);
        if (s.hw_row < term_rows && s.hw_col < term_cols) move_to(s.hw_row, s.hw_col);
        show_cursor(cursor_wanted);
        for (; bells > 0; --bells) put(cap("bel") ? cap("bel") : "\a");
    }

    // Terminals that cannot hide the cursor keep it shown.
    void show_cursor(bool visible)
    {
        if (visible == cursor_shown || !cap("civis") || !cap("cnorm")) return;
        put(cap(visible ? "cnorm" : "civis"));
        cursor_shown = visible;
    }

    void set_cursor_hidden(bool hidden) override { cursor_wanted = !hidden; }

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

    // Bytes of a character in the locale's set, turned into UTF-8 for the
    // key decoder; a character code page 437 lacks becomes a byte that no
    // UTF-8 has, which the decoder refuses.
    std::string typed;
    // The end of the input once it has come: every later read gives it.
    input_byte input_end;

    input_byte next(int timeout_ms) override
    {
        if (typed.empty()) {
            const input_byte b = terminal_byte(timeout_ms);
            if (!b.is_byte() || b.value < 0x80 || charset_kind_in_use() == charset_kind::utf8)
                return b;
            take_character(b.value);
        }
        const auto b = static_cast<unsigned char>(typed[0]);
        typed.erase(0, 1);
        return input_byte::of(b);
    }

    void take_character(unsigned char lead)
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

    // Bytes read while setup was busy, by ending_key(), before any others.
    std::string read_while_busy;

    int ending_key() override
    {
        for (;;) {
            pollfd in = {STDIN_FILENO, POLLIN, 0};
            if (poll(&in, 1, 0) <= 0) break;
            char bytes[64];
            ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
            if (n <= 0) return SIGHUP; // hung up, as terminal_byte takes it
            read_while_busy.append(bytes, static_cast<std::size_t>(n));
        }
        if (read_while_busy.find('\x03') != std::string::npos) return SIGINT;
        if (read_while_busy.find('\x1c') != std::string::npos) return SIGQUIT;
        return 0;
    }

    input_byte terminal_byte(int timeout_ms)
    {
        if (input_end.is_end()) return input_end;
        if (!read_while_busy.empty()) {
            const auto b = static_cast<unsigned char>(read_while_busy[0]);
            read_while_busy.erase(0, 1);
            return input_byte::of(b);
        }
        for (;;) {
            bool resize = false;
            const input_byte b = wait_for_byte(STDIN_FILENO, timeout_ms, resize);
            if (b.is_end()) input_end = b;
            if (!resize) return b;
            resized();
            if (input_end.is_end()) return input_end;
        }
    }

    bool window_too_small() const { return term_cols < screen_cols || term_rows < model_rows; }

    // A window smaller than the screen shows a notice instead, and no key
    // is read (they wait in the terminal) until it is large enough again.
    void resized()
    {
        query_size();
        while (window_too_small()) {
            show_notice();
            bool resize = false;
            while (!resize) { // signals only
                const input_byte b = wait_for_byte(-1, -1, resize);
                if (b.is_end()) {
                    input_end = b;
                    return;
                }
            }
            query_size();
        }
        repaint = true;
        pen = -1;
        if (last) show(*last);
    }

    void show_notice()
    {
        char text[96];
        std::snprintf(text, sizeof text, "The window is %dx%d; setup needs %dx%d.", term_cols,
                      term_rows, screen_cols, model_rows);
        pen = -1;
        put(cap("sgr0"));
        acs = false;
        put(cap("clear"), term_rows);
        out += text;
        cur_row = cur_col = -1;
        repaint = true; // whatever shows the screen next starts afresh
        send_out();
    }

    int key() override
    {
        const int k = decode_key(*this, true, esc_delay, keys); // next() gives UTF-8
        // A raw terminal has no end of input: it has hung up, and its
        // SIGHUP may come only after the end is read.
        if (input_end.is_end())
            return input_end.what == input_byte::kind::signalled ? key_signal : key_hangup;
        return k;
    }

    bool holds_terminal() const override { return raw && !restored; }

    void close(const screen_model& s) override
    {
        if (restored || !raw) return;
        restored = true;
        cursor_wanted = true;
        paint(s);
        // The shell's prompt goes on a fresh line below everything shown,
        // a message held below the cursor included.
        int r = std::max({s.row, s.hw_row, screen_last_shown_row(s)});
        r = std::min(r, term_rows - 1);
        move_to(r, 0);
        put(cap("sgr0"));
        out += "\r\n";
        send_out();
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }
};

} // namespace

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
