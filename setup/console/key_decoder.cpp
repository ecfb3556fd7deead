// Key decoding; see key_decoder.h.
//
// A sequence is read byte by byte while either the terminal's own key
// strings or the rules that terminals follow beyond them (CSI and SS3 with
// parameters, the Linux console's ESC [ [ x, an ESC prefix for Alt) say it
// goes on; each byte is waited for at most the escape delay.  The longest
// whole key seen wins, and bytes read past it are given back.
#include "key_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "codepage.h"
#include "utf8.h"

namespace {

constexpr int esc = 0x1B;

// The bytes of one UTF-8 character come together; a gap this long ends it.
constexpr int character_gap_ms = 100;

// No key string is longer; a run of bytes past this is no key.
constexpr std::size_t longest_sequence = 64;

// The continuation bytes of a UTF-8 character whose lead byte is `lead`.
int decode_utf8(byte_source& in, int lead)
{
    const int length = utf8::length(static_cast<unsigned char>(lead));
    if (length < 2) return key_refused;
    std::string bytes(1, static_cast<char>(lead));
    while (static_cast<int>(bytes.size()) < length) {
        const input_byte b = in.get(character_gap_ms);
        if (b.is_end()) return key_of_end(b);
        if (b.is_none()) return key_refused;
        if (!utf8::is_continuation(b.value)) {
            in.give_back(std::string(1, static_cast<char>(b.value)));
            return key_refused;
        }
        bytes += static_cast<char>(b.value);
    }
    char32_t ch;
    unsigned char byte;
    if (!utf8::decode(bytes, ch) || !cp437::from_unicode(ch, byte)) return key_refused;
    return byte;
}

} // namespace

int decode_character(byte_source& in, int lead)
{
    return decode_utf8(in, lead);
}

// ---------------------------------------------------------------------------
// The terminal's own key strings

namespace {

int key_of_capability(const char* name)
{
    static const struct {
        const char* name;
        int key;
    } meanings[] = {
        {"kbs", key_erase},         {"kent", 0x0D},
        {"kcub1", key_cursor_left}, {"kcuf1", key_cursor_right},
        {"khome", key_line_start},  {"kend", key_line_end},
        {"kdch1", key_delete_char},
    };
    for (const auto& m : meanings)
        if (std::strcmp(name, m.name) == 0) return m.key;
    return key_other;
}

// Bytes that keep their own meaning whatever an entry says of them.
bool keeps_own_meaning(unsigned char b)
{
    return b == '\r' || b == '\n' || b == 0x08 || b == 0x7F || b == esc || b == 0x03 || b == 0x1C;
}

} // namespace

void add_terminal_key(terminal_keys& keys, const char* name, const char* value)
{
    if (name == nullptr || value == nullptr || name[0] != 'k' || value[0] == '\0') return;
    const auto first = static_cast<unsigned char>(value[0]);
    // A string that starts with a character, CR or LF would hold back
    // typing or Enter.
    if (first >= 0x20 || first == '\r' || first == '\n') return;
    if (value[1] == '\0' && keeps_own_meaning(first)) return;
    if (std::strcmp(name, "kmous") == 0) return;
    const std::string bytes = value;
    const int key = key_of_capability(name);
    const auto at = std::lower_bound(
        keys.by_bytes.begin(), keys.by_bytes.end(), bytes,
        [&keys](std::size_t i, const std::string& b) { return keys.strings[i].first < b; });
    if (at != keys.by_bytes.end() && keys.strings[*at].first == bytes) {
        // Backspace and Enter win over any other name for the same bytes.
        if (key == key_erase || key == 0x0D) keys.strings[*at].second = key;
        return;
    }
    keys.by_bytes.insert(at, keys.strings.size());
    keys.strings.emplace_back(bytes, key);
}

namespace {

// How far `seq` goes with the terminal's strings: `whole` when it is one
// of them (its key in `key`), `longer` when it begins a longer one.
void terminal_fit(const terminal_keys& keys, const std::string& seq, bool& whole, bool& longer,
                  int& key)
{
    whole = longer = false;
    for (const auto& k : keys.strings) {
        if (k.first.size() < seq.size() || k.first.compare(0, seq.size(), seq) != 0) continue;
        if (k.first.size() == seq.size()) {
            whole = true;
            key = k.second;
        } else {
            longer = true;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The rules beyond terminfo

namespace {

enum class fit { partial, whole, broken };

bool parameter_byte(unsigned char b)
{
    return b >= 0x30 && b <= 0x3F;
}
bool intermediate_byte(unsigned char b)
{
    return b >= 0x20 && b <= 0x2F;
}
bool final_byte(unsigned char b)
{
    return b >= 0x40 && b <= 0x7E;
}

// The line editor's keys in their usual forms: CSI or SS3 with a letter
// and no parameters, and the VT editing keys CSI n ~.
int editing_key(const std::string& params, unsigned char final)
{
    if (params.empty()) {
        switch (final) {
        case 'D':
            return key_cursor_left;
        case 'C':
            return key_cursor_right;
        case 'H':
            return key_line_start;
        case 'F':
            return key_line_end;
        default:
            return key_other;
        }
    }
    if (final != '~') return key_other;
    if (params == "1" || params == "7") return key_line_start;
    if (params == "4" || params == "8") return key_line_end;
    if (params == "3") return key_delete_char;
    return key_other;
}

// Parameters, then (CSI only) intermediates, then a final byte, from
// seq[from].
fit control_sequence(const std::string& seq, std::size_t from, bool intermediates, int& key)
{
    std::size_t i = from;
    while (i < seq.size() && parameter_byte(static_cast<unsigned char>(seq[i]))) ++i;
    std::size_t params_end = i;
    if (intermediates)
        while (i < seq.size() && intermediate_byte(static_cast<unsigned char>(seq[i]))) ++i;
    if (i == seq.size()) return fit::partial;
    auto f = static_cast<unsigned char>(seq[i]);
    if (!final_byte(f) || i + 1 != seq.size()) return fit::broken;
    key = params_end == i ? editing_key(seq.substr(from, params_end - from), f) : key_other;
    return fit::whole;
}

// How far `seq`, which begins with ESC, goes by the rules.
fit sequence_fit(const std::string& seq, int& key)
{
    if (seq.size() < 2) return fit::partial;
    auto second = static_cast<unsigned char>(seq[1]);
    if (second == '[') {
        // The Linux console's function keys: ESC [ [ and one letter.
        if (seq.size() >= 3 && seq[2] == '[') {
            if (seq.size() == 3) return fit::partial;
            if (seq.size() > 4 || static_cast<unsigned char>(seq[3]) < 0x20) return fit::broken;
            key = key_other;
            return fit::whole;
        }
        return control_sequence(seq, 2, true, key);
    }
    if (second == 'O') return control_sequence(seq, 2, false, key);
    if (second == esc) {
        // Alt with a key that is a sequence itself.
        fit f = sequence_fit(seq.substr(1), key);
        key = key_other;
        return f;
    }
    // Alt with a key.
    if (seq.size() > 2) return fit::broken;
    key = key_other;
    return fit::whole;
}

// What a byte means when no sequence takes it.
int single_byte_key(byte_source& in, int b)
{
    if (b == 0x03) return key_interrupt;
    if (b == 0x1C) return key_quit;
    if (b == 0x7F || b == 0x08) return key_erase;
    if (b == 0x00) return key_other;
    if (b < 0x80) return b;
    return decode_character(in, b);
}

bool starts_terminal_key(const terminal_keys& keys, int b)
{
    for (const auto& k : keys.strings)
        if (static_cast<unsigned char>(k.first[0]) == b) return true;
    return false;
}

int decode_sequence(byte_source& in, int first, int esc_delay_ms, const terminal_keys& keys)
{
    std::string seq(1, static_cast<char>(first));
    std::size_t best_len = 0;
    int best_key = key_other;
    bool timed_out = false;
    for (;;) {
        bool t_whole, t_longer;
        int t_key = key_other, s_key = key_other;
        terminal_fit(keys, seq, t_whole, t_longer, t_key);
        fit s = first == esc ? sequence_fit(seq, s_key) : fit::broken;
        if (t_whole) {
            best_len = seq.size();
            // A string the entry names no editing key for may still be one
            // by the rules (a VT Find key sends what Home does elsewhere).
            best_key = t_key == key_other && s == fit::whole ? s_key : t_key;
        } else if (s == fit::whole) {
            best_len = seq.size();
            best_key = s_key;
        }
        // The entry's own string ends the key even where the rules would
        // read on (rxvt's ESC [ 3 $ ends in what CSI calls an intermediate).
        bool more = t_longer || (s == fit::partial && !t_whole);
        if (!more || seq.size() >= longest_sequence) break;
        // An end of the input comes again to the next key.
        const input_byte next = in.get(esc_delay_ms);
        if (!next.is_byte()) {
            timed_out = true;
            break;
        }
        const int b = next.value;
        seq += static_cast<char>(b);
        if (first == esc && seq.size() == 2 && b >= 0x80) {
            bool t_whole2, t_longer2;
            int ignored;
            terminal_fit(keys, seq, t_whole2, t_longer2, ignored);
            if (!t_whole2 && !t_longer2) {
                // Alt with a character: the whole character goes too.
                const int k = decode_character(in, b);
                return key_ends_input(k) ? k : key_other;
            }
        }
    }
    if (best_len > 0) {
        in.give_back(seq.substr(best_len));
        return best_key;
    }
    if (first != esc) {
        in.give_back(seq.substr(1));
        return single_byte_key(in, first);
    }
    // Nothing came after it in time; ESC twice is Alt+ESC, which is ESC
    // too.
    if (seq.size() == 1 || (seq.size() == 2 && seq[1] == esc && timed_out)) return esc;
    // A sequence cut short: what came of it goes; a byte that cannot
    // belong to it starts the next key.
    if (!timed_out) in.give_back(seq.substr(seq.size() - 1));
    return key_other;
}

// The first byte of a key.  CR LF and CR NUL, as telnet and serial
// clients send Enter, are one Enter: an LF or NUL that comes within the
// escape delay of a CR is the rest of it, and goes.
input_byte first_byte(byte_source& in, int esc_delay_ms)
{
    if (in.after_cr) {
        in.after_cr = false;
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - in.cr_at)
                               .count();
        const int left = static_cast<int>(std::max<long long>(0, esc_delay_ms - since));
        const input_byte b = in.get(left);
        if (b.is_end() || (b.is_byte() && b.value != '\n' && b.value != 0x00)) return b;
    }
    return in.get(-1);
}

} // namespace

int decode_key(byte_source& in, int esc_delay_ms, const terminal_keys& keys)
{
    const input_byte first = first_byte(in, esc_delay_ms);
    if (!first.is_byte()) return key_of_end(first);
    const int b = first.value;
    if (b == esc || (b < 0x20 && b != '\r' && b != '\n' && starts_terminal_key(keys, b)))
        return decode_sequence(in, b, esc_delay_ms, keys);
    if (b == '\r') {
        // Enter acts at once; only the next key looks for the rest of it.
        in.after_cr = true;
        in.cr_at = std::chrono::steady_clock::now();
        return 0x0D;
    }
    return single_byte_key(in, b);
}
