// The screen model under any sequence of prints, moves, clears, boxes,
// fills, attributes and echoes: both cursors stay on the screen, the cells
// keep their number, and plain text lands where the cursor was.
#include <string>

#include "fuzz_support.h"
#include "screen.h"

namespace {

// The height is passed in rather than read from the model, so an operation that changed `s.rows`
// itself would be caught too.
void check(const screen_model& s, int rows)
{
    FUZZ_CHECK(s.rows == rows);
    FUZZ_CHECK(s.cells.size() == static_cast<std::size_t>(rows) * screen_cols);
    FUZZ_CHECK(s.row >= 0 && s.row < rows && s.col >= 0 && s.col < screen_cols);
    FUZZ_CHECK(s.hw_row >= 0 && s.hw_row < rows && s.hw_col >= 0 && s.hw_col < screen_cols);
}

// Coordinates a little beyond the screen on every side.
int coordinate(input_reader& in)
{
    // The sign makes bytes 0x80 to 0xFF negative: 0xFF gives -1, and the range is -128 to 127.
    return static_cast<signed char>(in.byte());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    input_reader in{data, size};
    // Heights run from 1 to 64: byte 0 gives 1, 63 gives 64 and 64 gives 1 again.
    const int rows = 1 + in.byte() % 64;
    screen_model s;
    screen_init(s, rows);
    check(s, rows);
    // Each pass takes at least the byte that picks the operation, so the loop ends; arguments
    // missing at the end read as zero.
    while (in.left > 0) {
        switch (in.byte() % 11) {
        case 0: {
            const std::string text = in.bytes(in.byte() % 200);
            screen_write(s, text);
            break;
        }
        case 1: {
            // Printable text that fits the row goes into the cells as it is.
            std::string text = in.bytes(in.byte() % 80);
            // Control codes could move the cursor instead of filling a cell, so they become dots;
            // bytes from 0x80 up stay.
            for (char& c : text)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
            const int row = s.row, col = s.col;
            // Strictly less, so that the cursor still has a column to rest in after the text: with
            // 10 columns left, at most 9 characters are checked.
            if (col + static_cast<int>(text.size()) < screen_cols) {
                screen_write(s, text);
                for (std::size_t i = 0; i < text.size(); ++i) {
                    FUZZ_CHECK(s.at(row, col + static_cast<int>(i)).ch ==
                               static_cast<unsigned char>(text[i]));
                    FUZZ_CHECK(s.at(row, col + static_cast<int>(i)).attr == s.attr);
                }
                FUZZ_CHECK(s.row == row && s.col == col + static_cast<int>(text.size()));
            }
            break;
        }
        case 2: {
            const int hi = in.byte(), lo = in.byte();
            // Going through `short` lets rows lie far off the screen either way: bytes 0xFF 0xFE
            // give -2.
            const int row = static_cast<short>((hi << 8) | lo);
            const int col = coordinate(in) * 3;
            screen_move(s, row, col);
            break;
        }
        case 3:
            screen_clear_to_end(s);
            break;
        case 4: {
            const unsigned char attr = in.byte();
            // Nothing sorts the edges, so top may lie below bottom and left beyond right.
            const int top = coordinate(in), left = coordinate(in);
            const int bottom = coordinate(in), right = coordinate(in);
            screen_box(s, attr, top, left, bottom, right);
            break;
        }
        case 5: {
            const unsigned cell = in.byte() | (in.byte() << 8);
            const int top = coordinate(in), left = coordinate(in);
            const int bottom = coordinate(in), right = coordinate(in);
            screen_fill_box(s, cell, top, left, bottom, right);
            break;
        }
        case 6:
            s.attr = in.byte();
            break;
        case 7:
            screen_place_cursor(s);
            break;
        case 8:
            screen_echo(s, in.byte());
            break;
        case 9:
            screen_unecho(s);
            break;
        default:
            // The remainder keeps the row on the screen; its text must be full width even when the
            // row is blank.
            FUZZ_CHECK(screen_row_text(s, in.byte() % rows).size() ==
                       static_cast<std::size_t>(screen_cols));
            break;
        }
        // Checking after every operation stops the run at the one that broke the model.
        check(s, rows);
    }
    return 0;
}
