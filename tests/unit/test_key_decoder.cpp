// Bytes from the terminal to keys: ESC against escape sequences, UTF-8 to
// code page 437, and what is refused.
#include "key_decoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "presentation.h"

namespace {

constexpr int gap = byte_none;  // nothing more arrives within the wait
constexpr int esc = 0x1B;

// Bytes as they arrive; a gap is a pause long enough to end any wait.  A
// read that waits forever sits the pause out.  After the last byte input
// has ended.
class scripted_bytes : public byte_source {
public:
    explicit scripted_bytes(std::vector<int> bytes) : bytes_(std::move(bytes)) {}

    int next(int timeout_ms) override
    {
        timeouts.push_back(timeout_ms);
        while (pos_ < bytes_.size() && bytes_[pos_] == gap && timeout_ms < 0) ++pos_;
        if (pos_ == bytes_.size()) return byte_end;
        return bytes_[pos_++];
    }

    std::vector<int> timeouts;

private:
    std::vector<int> bytes_;
    std::size_t pos_ = 0;
};

// Every key the bytes give, up to the end of input.
std::vector<int> decode_all(const std::vector<int>& bytes, bool utf8)
{
    scripted_bytes in(bytes);
    std::vector<int> keys;
    for (int i = 0; i < 100; ++i) {
        int k = decode_key(in, utf8, 25);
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
        {"arrow up, CSI", {esc, '[', 'A', 'x'}, {key_dropped, 'x'}},
        {"Ctrl+arrow right, CSI with parameters", {esc, '[', '1', ';', '5', 'C', 'x'},
         {key_dropped, 'x'}},
        {"Delete key, CSI with tilde", {esc, '[', '3', '~', 'x'}, {key_dropped, 'x'}},
        {"F1, SS3", {esc, 'O', 'P', 'x'}, {key_dropped, 'x'}},
        {"arrow up, SS3", {esc, 'O', 'A', 'x'}, {key_dropped, 'x'}},
        {"Alt+x", {esc, 'x', 'y'}, {key_dropped, 'y'}},
        {"Alt+Q is not Q", {esc, 'Q'}, {key_dropped}},
        {"Alt+e-acute, whole character", {esc, 0xC3, 0xA9, 'y'}, {key_dropped, 'y'}},
        {"sequence after a key", {'a', esc, '[', 'B', gap, esc, gap}, {'a', key_dropped, esc}},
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
        {"NUL types nothing", {0x00, 'x'}, {key_dropped, 'x'}},
    };
    return cases;
}

TEST(DecodeKey, Utf8Terminal)
{
    for (const decode_case& c : utf8_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<int> keys = decode_all(c.bytes, true);
        EXPECT_EQ(keys, c.keys) << "got " << describe(keys);
    }
}

const std::vector<decode_case>& ascii_cases()
{
    static const std::vector<decode_case> cases = {
        {"ASCII as itself", {'g', 'A', 'P', 0x0D}, {'g', 'A', 'P', 0x0D}},
        {"byte of 0x80 or more refused", {0xE9, 'x'}, {key_refused, 'x'}},
        {"UTF-8 bytes refused one by one", {0xC3, 0xA9, 'x'}, {key_refused, key_refused, 'x'}},
        {"ESC alone", {esc, gap}, {esc}},
        {"arrow up", {esc, '[', 'A', 'x'}, {key_dropped, 'x'}},
        {"DEL erases", {0x7F}, {key_erase}},
        {"Ctrl-C", {0x03}, {key_interrupt}},
    };
    return cases;
}

TEST(DecodeKey, NonUtf8Terminal)
{
    for (const decode_case& c : ascii_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<int> keys = decode_all(c.bytes, false);
        EXPECT_EQ(keys, c.keys) << "got " << describe(keys);
    }
}

// Only the byte right after ESC waits the escape delay; the first byte of
// a key is waited for without limit.
TEST(DecodeKey, EscapeDelayOnlyAfterEsc)
{
    scripted_bytes in({gap, esc, gap});
    EXPECT_EQ(decode_key(in, true, 37), esc);
    ASSERT_EQ(in.timeouts.size(), 2u);
    EXPECT_LT(in.timeouts[0], 0);
    EXPECT_EQ(in.timeouts[1], 37);
}

TEST(DecodeKey, EndOfInput)
{
    scripted_bytes in({});
    EXPECT_EQ(decode_key(in, true, 25), key_ended);
}

}  // namespace
