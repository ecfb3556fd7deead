// The terminal presentation: the terminal itself, its modes, its input,
// its size and its end.  What the entry says comes from terminal_caps, the
// cells go out through the painter, only those that changed since the last
// picture, so there is no alternate screen and the last picture stays in
// the terminal after the run.  Its bytes come in through terminal_input.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset.h"
#include "formatted.h"
#include "host_io.h"
#include "key_decoder.h"
#include "painter.h"
#include "presentation.h"
#include "run_end.h"
#include "terminal_caps.h"
#include "terminal_input.h"

namespace {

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

// ESCDELAY in milliseconds, 50 where it is unset or no number to take.
int escape_delay()
{
    const char* d = std::getenv("ESCDELAY");
    if (!d) return 50;
    char* end;
    long v = std::strtol(d, &end, 10);
    return *d && !*end && v >= 0 && v <= 10000 ? static_cast<int>(v) : 50;
}

struct terminal_presentation final : presentation {
    terminal_caps caps;
    terminal_input input;
    painter screen_out{caps};
    termios saved_modes{};
    bool raw = false;
    bool restored = false;
    bool keys_read = false; // caps.keys, read at the first key
    int model_rows = 25;
    bool cursor_wanted = true;
    const screen_model* last = nullptr;

    // -- Set-up and modes

    // False with `reason`, the line for standard error.
    bool open(std::string& reason)
    {
        charset_open(); // without a converter only ASCII is shown and taken
        input.esc_delay = escape_delay();
        input.on_resize = [this] { return resized(); };
        const char* type = std::getenv("TERM");
        if (type == nullptr || *type == '\0') {
            reason = "setup: TERM is not set, so the terminal's type is not known; "
                     "set TERM to it (for example TERM=vt100) and run setup again";
            return false;
        }
        if (!read_terminal_caps(nullptr, STDOUT_FILENO, caps)) {
            reason = formatted("setup: the terminal type \"%s\" is not known here; set TERM to a "
                               "type that terminfo knows (for example TERM=vt100) and run setup "
                               "again",
                               type);
            return false;
        }
        if (caps.cup_unusable) {
            reason = formatted("setup: the terminfo entry of \"%s\" places the cursor (cup) by a "
                               "code that setup cannot use; set TERM to another type (for example "
                               "TERM=vt100) and run setup again",
                               type);
            return false;
        }
        if (caps.cup.empty()) {
            reason = formatted("setup: the terminal type \"%s\" cannot place the cursor (its "
                               "terminfo entry has no cup); set TERM to a type that can (for "
                               "example TERM=vt100) and run setup again",
                               type);
            return false;
        }
        query_size();
        if (screen_out.term_cols < screen_cols || screen_out.term_rows < 24) {
            reason = formatted("setup: the terminal is %d columns by %d rows; "
                               "setup needs at least 80 columns by 24 rows",
                               screen_out.term_cols, screen_out.term_rows);
            return false;
        }
        model_rows = screen_out.term_rows;
        if (!make_raw(reason)) return false;
        screen_out.out_fd = STDOUT_FILENO;
        screen_out.speed = line_speed(cfgetospeed(&saved_modes));
        screen_out.needs_padding = !caps.xon && screen_out.speed >= std::max(caps.padding_baud, 0);
        return true;
    }

    // Keys come one byte at a time, unechoed, with no signal keys: Ctrl-C
    // and Ctrl-backslash are keys the console decides on.
    bool make_raw(std::string& reason)
    {
        if (tcgetattr(STDIN_FILENO, &saved_modes) != 0) {
            reason =
                std::string("setup: cannot read the terminal's modes: ") + std::strerror(errno);
            return false;
        }
        termios modes = saved_modes;
        modes.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        modes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        modes.c_cflag |= CS8;
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) {
            reason = std::string("setup: cannot set the terminal's modes: ") + std::strerror(errno);
            return false;
        }
        raw = true;
        run_arm_crash_restore(saved_modes, screen_out.reset_codes());
        return true;
    }

    int rows() const override { return model_rows; }
    bool holds_terminal() const override { return raw && !restored; }

    // -- Output

    void set_cursor_hidden(bool hidden) override { cursor_wanted = !hidden; }
    void beep() override { screen_out.bell(); }

    void show(const screen_model& s) override
    {
        last = &s;
        screen_out.paint(s, cursor_wanted);
        screen_out.flush();
    }

    void close(const screen_model& s) override
    {
        if (restored || !raw) return;
        restored = true;
        cursor_wanted = true;
        // The shell's prompt goes on a fresh line below everything shown,
        // a message held below the cursor included.
        int r = std::max({s.row, s.hw_row, screen_last_shown_row(s)});
        screen_out.finish(s, std::min(r, screen_out.term_rows - 1));
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
        run_disarm_crash_restore();
    }

    // -- Size

    void query_size()
    {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            screen_out.term_rows = ws.ws_row;
            screen_out.term_cols = ws.ws_col;
        } else {
            screen_out.term_rows = caps.lines > 0 ? caps.lines : 25;
            screen_out.term_cols = caps.cols > 0 ? caps.cols : 80;
        }
    }

    bool window_too_small() const
    {
        return screen_out.term_cols < screen_cols || screen_out.term_rows < model_rows;
    }

    // A window smaller than the screen shows a notice instead, and no key
    // is read (they wait in the terminal) until it is large enough again.
    // Gives the end of the input that came meanwhile, if any.
    input_byte resized()
    {
        query_size();
        while (window_too_small()) {
            screen_out.notice(formatted("The window is %dx%d; setup needs %dx%d.",
                                        screen_out.term_cols, screen_out.term_rows, screen_cols,
                                        model_rows));
            bool resize = false;
            while (!resize) { // signals only
                const input_byte b = wait_for_byte(-1, -1, resize);
                if (b.is_end()) return b;
            }
            query_size();
        }
        screen_out.forget();
        if (last) show(*last);
        return {};
    }

    // -- Input

    int key() override
    {
        if (!keys_read) {
            read_terminal_keys(caps);
            keys_read = true;
        }
        const int k = decode_key(input, input.esc_delay, caps.keys); // input gives UTF-8
        // A raw terminal has no end of input: it has hung up, and its
        // SIGHUP may come only after the end is read.
        if (input.end.is_end())
            return input.end.what == input_byte::kind::signalled ? key_signal : key_hangup;
        return k;
    }

    int ending_key() override { return input.ending_key(); }
};

} // namespace

std::unique_ptr<presentation> make_terminal_presentation()
{
    auto t = std::make_unique<terminal_presentation>();
    std::string reason;
    if (!t->open(reason)) run_fail(reason);
    return t;
}

std::unique_ptr<presentation> make_presentation()
{
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return make_terminal_presentation();
    return make_plain_presentation();
}
