// Runs a program on a pseudo-terminal and reads its screen back through
// libvterm, so terminal tests can check what a user would see.
#ifndef TESTS_TERM_PTY_SCREEN_H
#define TESTS_TERM_PTY_SCREEN_H

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

struct pty_options {
    std::vector<std::string> argv; // argv[0] = path of the program (no PATH search)
    std::string cwd;               // working directory ("" = inherit)
    // Applied over the inherited environment. Before these, LANG=C.UTF-8 and
    // TERM=xterm-256color are set and LC_*, LINES and COLUMNS are dropped, so
    // the locale and the screen size do not depend on the caller's shell.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset_env;
    int rows = 25, cols = 80;
    // The terminal's character set: "" for UTF-8, else the iconv name of a
    // set of one byte a character ("ISO-8859-1", "IBM437"), whose upper half
    // the emulator is given as the characters they stand for.
    std::string charset;
};

class pty_screen {
public:
    // Throws std::runtime_error if the pty cannot be made or the program
    // cannot be started (bad cwd, exec failure).
    explicit pty_screen(const pty_options& opts);
    ~pty_screen(); // SIGKILLs the child's process group and reaps it
    pty_screen(const pty_screen&) = delete;
    pty_screen& operator=(const pty_screen&) = delete;

    // Writes to the master, pumping output meanwhile so a child that is busy
    // writing cannot deadlock us. Throws if it cannot finish within 5 s.
    void send(const std::string& bytes);

    // Pumps output into the emulator until pred holds or the timeout passes;
    // returns pred's last value. pred is checked after every chunk of output.
    bool wait_for(const std::function<bool()>& pred, int timeout_ms = 5000);
    bool wait_for_text(int row, int col, const std::string& utf8, int timeout_ms = 5000);
    bool wait_for_text_anywhere(const std::string& utf8, int timeout_ms = 5000);
    // Pumps until there has been no output for quiet_ms (gives up after 10 s
    // of continuous output).
    void settle(int quiet_ms = 150);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    std::string row_text(int row) const;               // the whole row, trailing blanks kept
    std::string text(int row, int col, int len) const; // len cells from (row, col)
    std::string screen_dump() const; // every row, '\n'-separated, for failure messages

    struct cell_info {
        char32_t ch; // ' ' for an erased cell, 0 for the right half of a wide one
        int fg;      // palette index (0-15, or up to 255), -1 default, -2 direct RGB
        int bg;
        bool bold;
        bool blink;
        bool reverse;
    };
    cell_info cell(int row, int col) const; // throws std::out_of_range off screen

    int cursor_row() const;
    int cursor_col() const;
    // Where a shell would start after the program: the cursor at column 0
    // with nothing shown on its row or below.
    bool on_fresh_line() const;
    bool cursor_visible() const { return cursor_visible_; }
    bool alt_screen() const { return alt_screen_; }

    // New emulator size plus TIOCSWINSZ, which sends SIGWINCH to the child.
    void resize(int rows, int cols);
    void kill_child(int sig);
    // Waits for the child to exit; returns its waitpid status, or -1 on
    // timeout. Output is pumped meanwhile and drained after the exit, and the
    // last screen stays readable. Later calls return the same status.
    int wait_exit(int timeout_ms = 5000);

    // Every byte read from the master: the program's output plus the
    // terminal's echo of what was sent.
    const std::string& output_bytes() const { return output_; }
    int master_fd() const { return master_; }
    pid_t pid() const { return pid_; }
    // The pty's current modes. The harness holds its own slave fd, so this
    // also works after the child has exited (to check restoration).
    struct termios slave_modes() const;

private:
    bool pump(int timeout_ms); // true if any output arrived
    bool read_available();
    void flush_replies();
    void drain_after_exit();
    friend struct pty_screen_callbacks;

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    int master_ = -1;
    int slave_ = -1;
    bool eof_ = false;
    int rows_, cols_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursor_visible_ = true;
    bool alt_screen_ = false;
    std::string output_;
    std::string outq_;                    // input and answers to queries, not yet written
    std::vector<std::string> upper_half_; // UTF-8 of bytes 0x80-0xFF, if 8-bit
};

#endif
