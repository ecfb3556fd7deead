// A presentation for tests: keys (or whole lines) come from a script, and
// everything the console hands over is kept for the test to look at.
// When the script runs dry key() says input has ended, which ends the
// process through the end-of-input path: script enough keys, or put the
// call inside a death test.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "door_config.h"
#include "presentation.h"
#include "screen.h"

class scripted_presentation : public presentation {
public:
    explicit scripted_presentation(std::vector<int> keys = {}, int rows = 25)
        : keys_(keys.begin(), keys.end()), rows_(rows)
    {
    }

    // Each byte of `typed` as one key.
    static std::vector<int> keys_of(const std::string& typed)
    {
        std::vector<int> keys;
        for (unsigned char ch : typed) keys.push_back(ch);
        return keys;
    }

    // From now on the console reads whole lines, as it does from a pipe.
    void use_lines(std::vector<std::string> lines)
    {
        lines_mode_ = true;
        lines_.assign(lines.begin(), lines.end());
    }

    int rows() const override { return rows_; }
    void text(const std::string& bytes) override { texts.push_back(bytes); }

    // The model as it stood at each wait for input.
    void show(const screen_model& s) override { pictures.push_back(s); }

    int key() override
    {
        if (keys_.empty()) return key_ended;
        int k = keys_.front();
        keys_.pop_front();
        return k;
    }

    bool reads_lines() const override { return lines_mode_; }
    int line(std::string& out, std::size_t cap) override
    {
        if (lines_.empty()) return key_ended;
        out = lines_.front().substr(0, cap);
        lines_.pop_front();
        return 0x0D;
    }

    void beep() override { ++beeps; }

    // A death test cannot look at the model after the run has ended, so
    // the last picture can go to standard error for its pattern to match,
    // one "row NN: text" line per row, trailing blanks dropped.
    void close(const screen_model& s) override
    {
        ++closes;
        if (!dump_on_close) return;
        for (int r = 0; r < s.rows; ++r) {
            std::string text = screen_row_text(s, r);
            text.erase(text.find_last_not_of(' ') + 1);
            std::fprintf(stderr, "row %02d: %s\n", r, text.c_str());
        }
    }

    std::size_t keys_left() const { return keys_.size(); }
    std::size_t lines_left() const { return lines_.size(); }

    std::vector<std::string> texts;     // every con_print, as written
    std::vector<screen_model> pictures; // one per show()
    int beeps = 0;
    int closes = 0;
    bool dump_on_close = false;

private:
    std::deque<int> keys_;
    std::deque<std::string> lines_;
    bool lines_mode_ = false;
    int rows_;
};

// A fresh console on a scripted presentation and an empty record, as at
// the start of a run.  The console owns the presentation; the reference
// stays good until the next call.
inline scripted_presentation& open_scripted_console(std::vector<int> keys = {}, int rows = 25)
{
    auto owned = std::make_unique<scripted_presentation>(std::move(keys), rows);
    scripted_presentation& p = *owned;
    con_use_presentation(std::move(owned));
    con_open();
    door_config = door_config_record{};
    std::memset(config_name, 0, sizeof config_name);
    return p;
}

inline scripted_presentation& open_scripted_console(const std::string& typed, int rows = 25)
{
    return open_scripted_console(scripted_presentation::keys_of(typed), rows);
}

// `len` characters of a row from column `col`.
inline std::string row_text(const screen_model& s, int row, int col = 0, int len = screen_cols)
{
    return screen_row_text(s, row).substr(static_cast<std::size_t>(col),
                                          static_cast<std::size_t>(len));
}

inline bool row_blank(const screen_model& s, int row)
{
    return screen_row_text(s, row) == std::string(screen_cols, ' ');
}
