// The painter in-process: the model in, the terminal's bytes out, read
// back through a terminal emulator.  What the emulator shows after each
// paint is the model, cell for cell and colour for colour, whatever was
// shown before; a paint in which nothing changed sends nothing.
#include "painter.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "charset.h"
#include "codepage.h"
#include "screen.h"
#include "terminal_caps.h"

namespace {

// A terminal emulator of the screen's size that the painter's bytes go to.
class emulator {
public:
    explicit emulator(int rows) : vt_(vterm_new(rows, screen_cols))
    {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~emulator() { vterm_free(vt_); }
    emulator(const emulator&) = delete;
    emulator& operator=(const emulator&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

    VTermScreenCell cell(int row, int col) const
    {
        VTermScreenCell c;
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        return c;
    }
    VTermPos cursor() const
    {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

// A PC colour as a 16-colour palette index.
int palette_index(int dos)
{
    return ansi_colour(dos & 7) + ((dos & 8) ? 8 : 0);
}

int index_of(const VTermColor& c)
{
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

// Every cell the emulator shows is the model's: its glyph, its background,
// and for a character its foreground and blink.
::testing::AssertionResult shows_model(const emulator& e, const screen_model& s)
{
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < screen_cols; ++c) {
            const screen_cell& want = s.at(r, c);
            const VTermScreenCell got = e.cell(r, c);
            const char32_t glyph = cp437::glyph(want.ch);
            const char32_t shown = got.chars[0] == 0 ? U' ' : got.chars[0];
            bool same = shown == glyph && index_of(got.bg) == palette_index((want.attr >> 4) & 7);
            if (glyph != U' ')
                same = same && index_of(got.fg) == palette_index(want.attr & 0x0F) &&
                       (got.attrs.blink != 0) == ((want.attr & 0x80) != 0) && !got.attrs.bold;
            if (!same) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "cell (%d, %d) shows U+%04X fg %d bg %d; the model has 0x%02X in "
                              "0x%02X",
                              r, c, static_cast<unsigned>(shown), index_of(got.fg),
                              index_of(got.bg), want.ch, want.attr);
                return ::testing::AssertionFailure() << text;
            }
        }
    return ::testing::AssertionSuccess();
}

class Painter : public testing::Test {
protected:
    void SetUp() override
    {
        if (!read_terminal_caps("xterm-256color", STDOUT_FILENO, caps_))
            GTEST_SKIP() << "no terminfo entry for xterm-256color";
        ASSERT_TRUE(charset_open_codeset("UTF-8"));
        screen_init(model_, 25);
    }

    // One paint, its bytes fed to the emulator.
    std::string paint(painter& p)
    {
        p.paint(model_, true);
        std::string bytes = p.out;
        p.out.clear();
        term_.feed(bytes);
        return bytes;
    }

    terminal_caps caps_;
    screen_model model_;
    emulator term_{25};
};

TEST_F(Painter, TheTerminalShowsTheModelAfterEveryPaint)
{
    painter p(caps_);
    // A frame, texts in several colours (bright, blinking, on colours), a
    // fill, and the glyphs of the control range.
    screen_box(model_, 0x1F, 0, 0, 4, 79);
    model_.attr = 0x1E;
    screen_move(model_, 1, 2);
    screen_write(model_, "Title in yellow on blue");
    model_.attr = 0x8C;
    screen_move(model_, 6, 0);
    screen_write(model_, "blinking light red");
    screen_fill_box(model_, 0x40B1, 8, 10, 12, 30);
    model_.attr = 0x07;
    screen_move(model_, 14, 0);
    screen_write(model_, std::string("\x01\x02\x7f\xdb\xb0 end"));
    model_.hw_row = 20;
    model_.hw_col = 7;
    EXPECT_FALSE(paint(p).empty());
    EXPECT_TRUE(shows_model(term_, model_));
    EXPECT_EQ(term_.cursor().row, 20);
    EXPECT_EQ(term_.cursor().col, 7);

    // Changes go out as changes, and leave the terminal showing the model.
    model_.attr = 0x0A;
    screen_move(model_, 6, 0);
    screen_write(model_, "green");
    screen_fill_box(model_, 0x1720, 9, 12, 10, 20);
    model_.attr = 0x07;
    screen_move(model_, 2, 0);
    screen_clear_to_end(model_);
    model_.hw_row = 3;
    model_.hw_col = 0;
    const std::string change = paint(p);
    EXPECT_TRUE(shows_model(term_, model_));
    EXPECT_EQ(term_.cursor().row, 3);
    EXPECT_EQ(term_.cursor().col, 0);

    // Nothing changed: nothing is sent.
    EXPECT_EQ(paint(p), "");

    // Forgotten (as after a resize): all again, and still the model.
    p.forget();
    const std::string all = paint(p);
    EXPECT_GT(all.size(), change.size());
    EXPECT_TRUE(shows_model(term_, model_));
}

// An entry that asks for seconds of padding a code gets at most a fifth
// of a second a frame: at 9600 bits per second, 192 padding characters,
// or as long a wait where the terminal pads by waiting.
TEST_F(Painter, PaddingOfAFrameIsCappedAsAWhole)
{
    caps_.cup = "\033[%i%p1%d;%p2%dH$<30000/>";
    caps_.pad = "";
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "waits" : "padding characters");
        caps_.pads_by_waiting = waiting;
        painter p(caps_);
        p.speed = 9600;
        p.needs_padding = true;
        for (int round = 0; round < 2; ++round) {
            for (int r = round; r < 25; r += 2) {
                screen_move(model_, r, 0);
                screen_write(model_, waiting ? "waited for" : "padded");
            }
            const auto start = std::chrono::steady_clock::now();
            const std::string bytes = paint(p);
            const auto took = std::chrono::steady_clock::now() - start;
            const auto fill = std::count(bytes.begin(), bytes.end(), '\0');
            EXPECT_EQ(fill > 0, !waiting);
            EXPECT_LE(fill, 192);
            EXPECT_LT(took, std::chrono::milliseconds(waiting ? 1000 : 100));
            EXPECT_TRUE(shows_model(term_, model_));
        }
    }
}

} // namespace
