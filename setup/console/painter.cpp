// The painter; see painter.h.
#include "painter.h"

#include <algorithm>
#include <cctype>

#include "charset.h"
#include "host_io.h"
#include "write_all.h"

namespace {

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

// The padding of one frame, waits and padding characters together, in
// tenths of a millisecond: an entry that asks for seconds a code would
// leave setup deaf to keys and signals.
constexpr long frame_padding = 2000;

// Blanks show only their background: a blank that differs from the one on
// the terminal in its foreground alone need not be sent.
bool same_look(const screen_cell& a, const screen_cell& b)
{
    if (a.ch == b.ch && a.attr == b.attr) return true;
    return a.ch == ' ' && b.ch == ' ' && (a.attr & 0x70) == (b.attr & 0x70);
}

} // namespace

void painter::flush()
{
    if (out_fd < 0) return;
    write_all(out_fd, out);
    out.clear();
}

// Every code goes out as tputs would send it: a padding mark ("$<5>") is
// never shown; it becomes a delay only where the terminal needs one
// (mandatory, or no flow control at or above the padding speed).  Not
// tputs itself: its waits would come before our buffered output has gone.
void painter::put(const std::string& code, int affected)
{
    const char* s = code.c_str();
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

// A wait ends at once on a signal, and with it the frame's padding.
void painter::pad(long tenths)
{
    tenths = std::min(tenths, padding_left);
    if (tenths <= 0) return;
    padding_left -= tenths;
    if (caps.pads_by_waiting || speed <= 0) {
        flush();
        if (!wait_unless_signalled(static_cast<int>((tenths + 9) / 10))) padding_left = 0;
        return;
    }
    // Characters at the line speed: ten bits each.
    long chars = (speed / 10) * tenths / 10000;
    char fill = caps.pad.empty() ? '\0' : caps.pad[0];
    out.append(static_cast<std::size_t>(chars), fill);
}

void painter::put_colour(const std::string& af, const std::string& setf, int dos)
{
    if (!af.empty())
        put(with_params(af, ansi_colour(dos)));
    else if (!setf.empty())
        put(with_params(setf, dos)); // setf counts in PC order
}

void painter::put_foreground(int fg)
{
    int base = fg & 7;
    bool bright = fg & 8;
    if (bright && caps.colour == colour_kind::direct) {
        out += "\033[9";
        out += static_cast<char>('0' + ansi_colour(base));
        out += 'm';
    } else if (bright && caps.colour == colour_kind::palette) {
        put(with_params(caps.setaf, ansi_colour(base) + 8));
    } else {
        put_colour(caps.setaf, caps.setf, base);
    }
}

// Only what differs from the pen on the terminal is sent; a mode that has
// to go off costs a reset and everything again.
void painter::set_pen(int attr)
{
    if (attr == pen) return;
    pen_look want = pen_of(static_cast<unsigned char>(attr), caps.colour);
    pen_look have = pen_shown;
    bool reset = pen < 0 || (have.bold && !want.bold) || (have.blink && !want.blink) ||
                 (have.reverse && !want.reverse);
    if (reset) {
        alternate_set(false); // not every sgr0 leaves it
        put(caps.sgr0);
        have = pen_look{};
    }
    if (want.bold && !have.bold) put(caps.bold);
    if (want.blink && !have.blink) put(caps.blink);
    if (want.reverse && !have.reverse) put(caps.rev);
    if (want.fg >= 0 && want.fg != have.fg) put_foreground(want.fg);
    if (want.bg >= 0 && want.bg != have.bg) put_colour(caps.setab, caps.setb, want.bg);
    pen = attr;
    pen_shown = want;
}

void painter::move_to(int r, int c)
{
    if (r == cur_row && c == cur_col) return;
    put(with_params(caps.cup, r, c));
    cur_row = r;
    cur_col = c;
}

void painter::alternate_set(bool on)
{
    if (on == acs) return;
    if (on && !acs_enabled) put(caps.enacs); // once, before its first use
    acs_enabled = true;
    put(on ? caps.smacs : caps.rmacs);
    acs = on;
}

// A cell's character in the locale's character set; frame lines the set
// lacks come from the terminal's alternate set, else ASCII, and any other
// character it lacks shows as '?'.
void painter::glyph(unsigned char ch)
{
    const std::string& shown = charset_glyph(ch);
    if (!shown.empty()) {
        alternate_set(false);
        out += shown;
        return;
    }
    const line_glyph* line = line_glyph_of(ch);
    if (line && caps.acs_map[static_cast<unsigned char>(line->acs)]) {
        alternate_set(true);
        out += caps.acs_map[static_cast<unsigned char>(line->acs)];
        return;
    }
    alternate_set(false);
    out += line ? line->ascii : '?';
}

// A short run of cells that already look right between the terminal
// cursor and the next changed cell is cheaper written again than jumped
// over with a cursor address.
void painter::bridge_gap(const screen_model& s, int r, int c)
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

void painter::paint(const screen_model& s, bool cursor_visible)
{
    padding_left = frame_padding;
    int rows_shown = std::min(s.rows, term_rows);
    int cols_shown = std::min(screen_cols, term_cols);
    if (repaint) {
        sent.assign(static_cast<size_t>(s.rows) * screen_cols, screen_cell{0, 0});
        set_pen(0x07);
        put(caps.clear, term_rows);
        cur_row = cur_col = -1;
        if (caps.back_colour_erase) std::fill(sent.begin(), sent.end(), screen_cell{' ', 0x07});
        repaint = false;
    }
    for (int r = 0; r < rows_shown; ++r) {
        for (int c = 0; c < cols_shown; ++c) {
            const screen_cell& want = s.at(r, c);
            screen_cell& have = sent[r * screen_cols + c];
            if (same_look(have, want)) continue;
            if (caps.avoid_last_cell && r == term_rows - 1 && c == term_cols - 1) continue;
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
    show_cursor(cursor_visible);
    for (; bells > 0; --bells) put(caps.bel.empty() ? std::string("\a") : caps.bel);
}

// Terminals that cannot hide the cursor keep it shown.
void painter::show_cursor(bool visible)
{
    if (visible == cursor_shown || caps.civis.empty() || caps.cnorm.empty()) return;
    put(visible ? caps.cnorm : caps.civis);
    cursor_shown = visible;
}

void painter::forget()
{
    repaint = true;
    pen = -1;
}

void painter::notice(const std::string& text)
{
    padding_left = frame_padding;
    pen = -1;
    put(caps.sgr0);
    acs = false;
    put(caps.clear, term_rows);
    out += text;
    cur_row = cur_col = -1;
    repaint = true; // whatever shows the screen next starts afresh
    flush();
}

std::string painter::reset_codes() const
{
    std::string codes = caps.rmacs + caps.sgr0 + caps.cnorm, bare;
    for (const char* s = codes.c_str(); *s;) {
        long tenths;
        bool per_line, mandatory;
        const std::size_t n = padding_mark(s, tenths, per_line, mandatory);
        if (n == 0) bare += *s;
        s += n == 0 ? 1 : n;
    }
    return bare + "\r\n";
}

void painter::finish(const screen_model& s, int row)
{
    paint(s, true);
    move_to(row, 0);
    put(caps.sgr0);
    out += "\r\n";
    flush();
}
