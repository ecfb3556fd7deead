// Bytes from the terminal to keys: ESC against escape sequences, UTF-8 to
// code page 437, and what is refused.
#include "key_decoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "presentation.h"

namespace {

constexpr int gap = -1; // nothing more arrives within the wait
constexpr int esc = 0x1B;

// Bytes as they arrive; a gap is a pause long enough to end any wait.  A
// read that waits forever sits the pause out.  After the last byte input
// has ended.
class scripted_bytes : public byte_source {
public:
    explicit scripted_bytes(std::vector<int> bytes) : bytes_(std::move(bytes)) {}

    input_byte next(int timeout_ms) override
    {
        timeouts.push_back(timeout_ms);
        while (pos_ < bytes_.size() && bytes_[pos_] == gap && timeout_ms < 0) ++pos_;
        if (pos_ == bytes_.size()) return {input_byte::kind::ended, 0, 0};
        const int b = bytes_[pos_++];
        if (b == gap) return {};
        return input_byte::of(static_cast<unsigned char>(b));
    }

    std::vector<int> timeouts;

private:
    std::vector<int> bytes_;
    std::size_t pos_ = 0;
};

// Every key the bytes give, up to the end of input.
std::vector<int> decode_all(const std::vector<int>& bytes)
{
    scripted_bytes in(bytes);
    std::vector<int> keys;
    for (int i = 0; i < 100; ++i) {
        int k = decode_key(in, 25);
        if (k == key_ended) return keys;
        keys.push_back(k);
    }
    ADD_FAILURE() << "no end of input";
    return keys;
}

std::string describe(const std::vector<int>& keys)
{
    std::string text;
    for (int k : keys) text += std::to_string(k) + " ";
    return text;
}

struct decode_case {
    const char* what;
    std::vector<int> bytes;
    std::vector<int> keys;
};

const std::vector<decode_case>& utf8_cases()
{
    static const std::vector<decode_case> cases = {
        {"plain ASCII", {'a', 'Z', '5', ' ', '\\'}, {'a', 'Z', '5', ' ', '\\'}},
        {"Enter", {0x0D}, {0x0D}},
        {"line feed", {0x0A}, {0x0A}},
        {"DEL erases", {0x7F}, {key_erase}},
        {"BS erases", {0x08}, {key_erase}},
        {"ESC alone", {esc, gap}, {esc}},
        {"ESC alone, then a key", {esc, gap, 'q'}, {esc, 'q'}},
        {"ESC as the last byte", {esc}, {esc}},
        {"two ESC keys", {esc, gap, esc, gap}, {esc, esc}},
        // Sequences are taken whole: nothing of them is left to be read as
        // keys, and the next key comes through.
        {"arrow up, CSI", {esc, '[', 'A', 'x'}, {key_other, 'x'}},
        {"Ctrl+arrow right, CSI with parameters",
         {esc, '[', '1', ';', '5', 'C', 'x'},
         {key_other, 'x'}},
        {"Insert key, CSI with tilde", {esc, '[', '2', '~', 'x'}, {key_other, 'x'}},
        {"F1, SS3", {esc, 'O', 'P', 'x'}, {key_other, 'x'}},
        {"arrow up, SS3", {esc, 'O', 'A', 'x'}, {key_other, 'x'}},
        {"Alt+x", {esc, 'x', 'y'}, {key_other, 'y'}},
        {"Alt+Q is not Q", {esc, 'Q'}, {key_other}},
        {"Alt+e-acute, whole character", {esc, 0xC3, 0xA9, 'y'}, {key_other, 'y'}},
        {"sequence after a key", {'a', esc, '[', 'B', gap, esc, gap}, {'a', key_other, esc}},
        {"e-acute", {0xC3, 0xA9}, {0x82}},
        {"u-umlaut", {0xC3, 0xBC}, {0x81}},
        {"double-line corner", {0xE2, 0x95, 0x94}, {0xC9}},
        {"full block", {0xE2, 0x96, 0x88}, {0xDB}},
        {"no-break space", {0xC2, 0xA0}, {0xFF}},
        {"euro sign, not in the code page", {0xE2, 0x82, 0xAC, 'x'}, {key_refused, 'x'}},
        {"emoji, four bytes", {0xF0, 0x9F, 0x98, 0x80, 'x'}, {key_refused, 'x'}},
        {"lone continuation byte", {0x80, 'x'}, {key_refused, 'x'}},
        {"truncated sequence", {0xC3, gap, 'x'}, {key_refused, 'x'}},
        {"truncated three-byte sequence", {0xE2, 0x95, gap, 'x'}, {key_refused, 'x'}},
        {"overlong slash", {0xC0, 0xAF, 'x'}, {key_refused, 'x'}},
        {"overlong three-byte", {0xE0, 0x80, 0xAF, 'x'}, {key_refused, 'x'}},
        {"surrogate", {0xED, 0xA0, 0x80, 'x'}, {key_refused, 'x'}},
        {"invalid lead byte", {0xFF, 'x'}, {key_refused, 'x'}},
        // The byte that breaks a sequence starts the next key.
        {"broken sequence keeps the key after it", {0xC3, '(', 'x'}, {key_refused, '(', 'x'}},
        {"broken three-byte sequence keeps the key", {0xE2, 0x95, 'A'}, {key_refused, 'A'}},
        {"broken sequence keeps an ESC", {0xC3, esc, gap}, {key_refused, esc}},
        {"Ctrl-C", {0x03}, {key_interrupt}},
        {"Ctrl-backslash", {0x1C}, {key_quit}},
        {"NUL types nothing", {0x00, 'x'}, {key_other, 'x'}},
        // Sequences beyond the plain CSI and SS3 forms.
        {"Linux console F1", {esc, '[', '[', 'A', 'x'}, {key_other, 'x'}},
        {"Linux console F5", {esc, '[', '[', 'E', 'x'}, {key_other, 'x'}},
        {"Alt+arrow, ESC prefix", {esc, esc, '[', 'A', 'x'}, {key_other, 'x'}},
        {"Alt+F1, ESC prefix to SS3", {esc, esc, 'O', 'P', 'x'}, {key_other, 'x'}},
        {"Alt+Tab, ESC prefix to a control code", {esc, '\t', 'x'}, {key_other, 'x'}},
        {"Alt+Backspace", {esc, 0x7F, 'x'}, {key_other, 'x'}},
        {"Ctrl+F1, SS3 with parameters", {esc, 'O', '1', ';', '5', 'P', 'x'}, {key_other, 'x'}},
        {"Shift+F1, SS3 with a modifier", {esc, 'O', '2', 'P', 'x'}, {key_other, 'x'}},
        {"CSI with an intermediate byte", {esc, '[', '1', ' ', 'q', 'x'}, {key_other, 'x'}},
        {"CSI private parameters",
         {esc, '[', '<', '0', ';', '3', ';', '4', 'M', 'x'},
         {key_other, 'x'}},
        {"bracketed paste: markers go, the text is typed",
         {esc, '[', '2', '0', '0', '~', 'a', 'b', '\r', esc, '[', '2', '0', '1', '~', 'x'},
         {key_other, 'a', 'b', 0x0D, key_other, 'x'}},
        {"ESC twice, nothing after: Alt+ESC is ESC", {esc, esc, gap, 'x'}, {esc, 'x'}},
        // A sequence cut short: its bytes go, the byte that broke it stays.
        {"CSI broken by a control code", {esc, '[', '1', ';', 0x01}, {key_other, 0x01}},
        {"CSI broken by ESC", {esc, '[', '2', esc, gap}, {key_other, esc}},
        {"CSI ended by a pause", {esc, '[', '1', ';', gap, 'x'}, {key_other, 'x'}},
        {"tail later than the delay is typed", {esc, gap, '[', 'A'}, {esc, '[', 'A'}},
        // The line editor's keys in their usual forms.
        {"left, CSI", {esc, '[', 'D'}, {key_cursor_left}},
        {"left, SS3", {esc, 'O', 'D'}, {key_cursor_left}},
        {"right, CSI", {esc, '[', 'C'}, {key_cursor_right}},
        {"right, SS3", {esc, 'O', 'C'}, {key_cursor_right}},
        {"Home, CSI H", {esc, '[', 'H'}, {key_line_start}},
        {"Home, SS3 H", {esc, 'O', 'H'}, {key_line_start}},
        {"Home, CSI 1 ~", {esc, '[', '1', '~'}, {key_line_start}},
        {"Home, CSI 7 ~", {esc, '[', '7', '~'}, {key_line_start}},
        {"End, CSI F", {esc, '[', 'F'}, {key_line_end}},
        {"End, CSI 4 ~", {esc, '[', '4', '~'}, {key_line_end}},
        {"End, CSI 8 ~", {esc, '[', '8', '~'}, {key_line_end}},
        {"Delete, CSI 3 ~", {esc, '[', '3', '~'}, {key_delete_char}},
        {"Ctrl+left is no editing key", {esc, '[', '1', ';', '5', 'D'}, {key_other}},
        {"Shift+Delete is no editing key", {esc, '[', '3', ';', '2', '~'}, {key_other}},
        // Enter as telnet and serial clients send it.
        {"CR LF is one Enter", {'\r', '\n', 'x'}, {0x0D, 'x'}},
        {"CR NUL is one Enter", {'\r', 0x00, 'x'}, {0x0D, 'x'}},
        {"CR, a pause, LF are two", {'\r', gap, '\n'}, {0x0D, 0x0A}},
        {"CR CR are two Enters", {'\r', '\r'}, {0x0D, 0x0D}},
        {"CR then a key", {'\r', 'x'}, {0x0D, 'x'}},
        {"CR LF LF is Enter and a line feed", {'\r', '\n', '\n'}, {0x0D, 0x0A}},
    };
    return cases;
}

TEST(DecodeKey, Utf8Terminal)
{
    for (const decode_case& c : utf8_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<int> keys = decode_all(c.bytes);
        EXPECT_EQ(keys, c.keys) << "got " << describe(keys);
    }
}

// Only the byte right after ESC waits the escape delay; the first byte of
// a key is waited for without limit.
TEST(DecodeKey, EscapeDelayOnlyAfterEsc)
{
    scripted_bytes in({gap, esc, gap});
    EXPECT_EQ(decode_key(in, 37), esc);
    ASSERT_EQ(in.timeouts.size(), 2u);
    EXPECT_LT(in.timeouts[0], 0);
    EXPECT_EQ(in.timeouts[1], 37);
}

// Every wait after the first byte of a key, inside a sequence, is the
// escape delay, however long that is.
TEST(DecodeKey, EveryWaitInsideAKeyIsTheEscapeDelay)
{
    const std::vector<std::vector<int>> inputs = {
        {esc, '[', '1', ';', '5', 'C'},
        {esc, 'O', '2', 'P'},
        {esc, '[', '[', 'A'},
        {esc, esc, '[', 'A'},
    };
    for (const auto& bytes : inputs) {
        SCOPED_TRACE(describe(bytes));
        scripted_bytes in(bytes);
        EXPECT_NE(decode_key(in, 420), key_ended);
        ASSERT_GE(in.timeouts.size(), 2u);
        EXPECT_LT(in.timeouts[0], 0);
        for (std::size_t i = 1; i < in.timeouts.size(); ++i) EXPECT_EQ(in.timeouts[i], 420) << i;
    }
}

// Enter is given on its CR, before anything after it is read: only the
// next key waits, at most the escape delay, for an LF or NUL to drop.
TEST(DecodeKey, EnterActsOnItsCrAtOnce)
{
    for (int after : {0x0A, 0x00}) {
        SCOPED_TRACE(after);
        scripted_bytes in({'\r', after, 'x'});
        EXPECT_EQ(decode_key(in, 420), 0x0D);
        ASSERT_EQ(in.timeouts.size(), 1u);
        EXPECT_EQ(decode_key(in, 420), 'x');
        ASSERT_EQ(in.timeouts.size(), 3u);
        EXPECT_GE(in.timeouts[1], 0);
        EXPECT_LE(in.timeouts[1], 420);
        EXPECT_LT(in.timeouts[2], 0);
    }
}

// Key strings as terminfo entries give them, and what each entry's own
// strings change against the rules alone.
terminal_keys entry_keys()
{
    terminal_keys keys;
    const std::pair<const char*, const char*> caps[] = {
        {"kDC", "\x1b[3$"},  // rxvt Shift+Delete: ends in an intermediate
        {"kf1", "\x1b[[A"},  // the Linux console
        {"kcbt", "\x1b\t"},  // the Linux console's back-tab
        {"kspd", "\x1a"},    // suspend, one control byte
        {"kent", "\x1bOM"},  // keypad Enter
        {"kfnd", "\x1b[1~"}, // VT Find, where others send Home
        {"kslt", "\x1b[4~"}, // VT Select, where others send End
        {"kf2", "\x01"
                "B\r"},      // a function key that is no sequence
        {"kmous", "\x1b[<"}, // only the prefix of a mouse report
        {"kcub1", "\x08"},   // left as BS: BS stays Backspace
        {"kcud1", "\n"},     // down as LF: LF stays LF
        {"kf3", "Q"},        // a printable string would block typing
        {"khlp", "\x1b"},    // ESC alone stays the ESC key
        {"kcuf1", "\x1b[C"},
        {"kdch1", "\x1b[3~"},
    };
    for (const auto& c : caps) add_terminal_key(keys, c.first, c.second);
    return keys;
}

TEST(DecodeKey, TerminalKeyStrings)
{
    const terminal_keys keys = entry_keys();
    const std::vector<decode_case> cases = {
        {"a string that the rules would read on from", {esc, '[', '3', '$', 'x'}, {key_other, 'x'}},
        {"the Linux console's F1", {esc, '[', '[', 'A', 'x'}, {key_other, 'x'}},
        {"ESC and a control code", {esc, '\t', 'x'}, {key_other, 'x'}},
        {"one control byte", {0x1A, 'x'}, {key_other, 'x'}},
        {"kent is Enter", {esc, 'O', 'M', 'x'}, {0x0D, 'x'}},
        {"Find is Home", {esc, '[', '1', '~'}, {key_line_start}},
        {"Select is End", {esc, '[', '4', '~'}, {key_line_end}},
        {"a string that starts with Ctrl-A", {0x01, 'B', '\r', 'x'}, {key_other, 'x'}},
        {"Ctrl-A alone is Ctrl-A", {0x01, gap, 'x'}, {0x01, 'x'}},
        {"Ctrl-A then another letter", {0x01, 'x'}, {0x01, 'x'}},
        {"a mouse report is taken whole",
         {esc, '[', '<', '0', ';', '5', ';', '5', 'M', 'x'},
         {key_other, 'x'}},
        {"BS stays Backspace", {0x08}, {key_erase}},
        {"LF stays LF", {'\n'}, {'\n'}},
        {"Q stays Q", {'Q'}, {'Q'}},
        {"ESC alone stays ESC", {esc, gap, 'x'}, {esc, 'x'}},
        {"right arrow", {esc, '[', 'C'}, {key_cursor_right}},
        {"Delete", {esc, '[', '3', '~'}, {key_delete_char}},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_bytes in(c.bytes);
        std::vector<int> got;
        for (int i = 0; i < 20; ++i) {
            int k = decode_key(in, 25, keys);
            if (k == key_ended) break;
            got.push_back(k);
        }
        EXPECT_EQ(got, c.keys) << "got " << describe(got);
    }
}

// Backspace and Enter keep their meaning where an entry names the same
// bytes twice.
TEST(DecodeKey, BackspaceAndEnterWinOverOtherNames)
{
    terminal_keys keys;
    add_terminal_key(keys, "kf9", "\x1b[Z");
    add_terminal_key(keys, "kent", "\x1b[Z");
    add_terminal_key(keys, "kbs", "\x1b[Y");
    add_terminal_key(keys, "kf8", "\x1b[Y");
    scripted_bytes in({esc, '[', 'Z', esc, '[', 'Y'});
    EXPECT_EQ(decode_key(in, 25, keys), 0x0D);
    EXPECT_EQ(decode_key(in, 25, keys), key_erase);
}

TEST(DecodeKey, EndOfInput)
{
    scripted_bytes in({});
    EXPECT_EQ(decode_key(in, 25), key_ended);
}

} // namespace
