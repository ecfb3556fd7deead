// Bytes from a terminal to keys, and the keys through the line editor.
// Decoding always moves on (every key takes at least one byte), gives only
// keys the console knows, and ends with the input.  The line editor leaves
// on the screen, from where the line began, exactly what the field gets,
// and never more than the field holds.
//
// Input: one byte of settings (bits 1 to 7: the field's capacity and where
// the line starts; bit 0 is not used), then the bytes as they arrive; 0xF5,
// which no UTF-8 holds, stands for a pause longer than any wait.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "fuzz_support.h"
#include "key_decoder.h"

namespace {

constexpr int pause_byte = 0xF5;

struct fuzz_bytes : byte_source {
    const unsigned char* data;
    std::size_t size, pos = 0;
    fuzz_bytes(const unsigned char* d, std::size_t n) : data(d), size(n) {}
    input_byte next(int timeout_ms) override
    {
        while (pos < size && data[pos] == pause_byte) {
            if (timeout_ms >= 0) {
                ++pos;
                return {};
            }
            ++pos;
        }
        return pos < size ? input_byte::of(data[pos++]) : input_byte{input_byte::kind::ended, 0, 0};
    }
};

// Strings of several entries at once, so that their prefixes overlap.
const terminal_keys& sample_keys()
{
    static const terminal_keys keys = [] {
        terminal_keys k;
        const std::pair<const char*, const char*> caps[] = {
            {"kDC", "\x1b[3$"},
            {"kf1", "\x1b[[A"},
            {"kcbt", "\x1b\t"},
            {"kspd", "\x1a"},
            {"kent", "\x1bOM"},
            {"kfnd", "\x1b[1~"},
            {"kf2", "\x01"
                    "B\r"},
            {"kbs", "\x7f"},
            {"kcub1", "\x1bOD"},
            {"khome", "\x1bOH"},
            {"kend", "\x1b[4~"},
            {"kdch1", "\x1b[3~"},
            {"kLFT5", "\x1b[1;5D"},
            {"kel", "\x1b[8^"},
            {"kf13", "\x1b[1;2P"},
        };
        for (const auto& c : caps) add_terminal_key(k, c.first, c.second);
        return k;
    }();
    return keys;
}

bool known_key(int k)
{
    return (k >= 0 && k <= 0xFF) || (k >= key_other && k <= key_cursor_left) || k == key_refused ||
           k == key_interrupt || k == key_quit;
}

// Hands the console the keys a terminal would, but for Ctrl-C and
// Ctrl-backslash, which would end the run.  Enter ends the list.
struct key_list : presentation {
    std::vector<int> keys;
    std::size_t next_key = 0;
    int key() override { return next_key < keys.size() ? keys[next_key++] : 0x0D; }
    void show(const screen_model&) override {}
    void close(const screen_model&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    if (size == 0) return 0;
    const unsigned char settings = data[0];
    fuzz_bytes in(data + 1, size - 1);

    std::vector<int> keys;
    for (std::size_t n = 0;; ++n) {
        FUZZ_CHECK(n <= size); // a key that took no byte
        int k = decode_key(in, 10, sample_keys());
        if (k == key_ended) break;
        FUZZ_CHECK(known_key(k));
        keys.push_back(k);
    }

    auto owned = std::make_unique<key_list>();
    for (int k : keys)
        if (k != key_interrupt && k != key_quit) owned->keys.push_back(k);
    con_use_presentation(std::move(owned));
    con_open();
    // A line of up to 111 characters from row 3 on: it may scroll the
    // screen twice, never past its own start.
    const std::size_t capacity = 1 + (settings >> 1) % 112;
    const int row = 3 + (settings >> 1) % 22, col = (settings * 7) % 80;
    con_move(row, col);
    con_place_cursor();
    std::vector<char> buffer(capacity + 1, '#');
    line_read(buffer.data(), capacity);

    const std::string got(buffer.data());
    FUZZ_CHECK(got.size() < capacity);
    const screen_model& s = con_screen();
    FUZZ_CHECK(s.hw_row >= 0 && s.hw_row < s.rows && s.hw_col >= 0 && s.hw_col < screen_cols);
    // The logical cursor stayed where the line began, scrolls included.
    const std::size_t start = static_cast<std::size_t>(s.row) * screen_cols + s.col;
    for (std::size_t i = 0; i < got.size(); ++i)
        FUZZ_CHECK(s.cells[start + i].ch == static_cast<unsigned char>(got[i]));
    // Nothing taken back is left showing after it.
    for (std::size_t i = start + got.size(); i < s.cells.size(); ++i)
        FUZZ_CHECK(s.cells[i].ch == ' ');
    return 0;
}
