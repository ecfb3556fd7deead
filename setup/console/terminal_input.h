// The terminal's input as bytes for the key decoder: standard input, the
// bytes read while setup was busy first, and a character of the locale's
// set turned into UTF-8 (charset.h), so that the decoder sees one encoding.
#pragma once
#include <functional>
#include <string>

#include "host_io.h"
#include "key_decoder.h"

struct terminal_input final : byte_source {
    // The wait for the rest of a character, as for the rest of a sequence.
    int esc_delay = 50;
    // Called when the window's size changed during a wait; gives an end of
    // the input that came meanwhile, or none.
    std::function<input_byte()> on_resize;
    // The end of the input once it has come: every later read gives it.
    input_byte end;

    input_byte next(int timeout_ms) override;
    // Ctrl-C or Ctrl-\ among the bytes typed so far (key_interrupt,
    // key_quit), key_hangup for a terminal that hung up, else 0; what was
    // typed stays to be read.
    int ending_key();

private:
    // A character of the locale's set as UTF-8, not yet read.
    std::string typed;
    // Bytes read while setup was busy, by ending_key(), before any others.
    std::string read_while_busy;

    void take_character(unsigned char lead);
    input_byte terminal_byte(int timeout_ms);
};
