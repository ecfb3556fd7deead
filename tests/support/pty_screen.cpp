/*
 * Starts a program on a pseudo-terminal and feeds what it writes to a libvterm emulator, whose
 * cells, cursor and modes can then be read as a user would see them. Nothing runs in the
 * background: the emulator moves on only while a caller is in a function that reaches pump, which
 * writes what waits in outq_, polls the master and hands new bytes to read_available. The answers
 * libvterm gives to queries join the caller's input in outq_, so both leave in one order. The
 * waiting functions are loops of pump against a deadline, and wait_exit adds waitpid, setting
 * reaped_ so that the pid is not signalled afterwards.
 */
#include "pty_screen.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// Takes errno as it stands at the call, so a caller that closes descriptors first must save it and
// put it back.
[[noreturn]] void fail_errno(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A negative timeout counts as 0, a deadline that has already come.
clock_type::time_point deadline_in(int ms)
{
    return clock_type::now() + std::chrono::milliseconds(std::max(ms, 0));
}

// Whole milliseconds, rounded down: with 0.9 ms to go this gives 0 and the wait counts as over.
// The cap keeps the value within the int that poll takes.
int ms_left(clock_type::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Each branch puts the top bits in the lead byte and six bits in each byte after it. For U+00E9,
// 0xE9 >> 6 is 3 and gives 0xC3, and the low six bits, 0x29, give 0xA9.
void append_utf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Cells a UTF-8 string covers, taking every code point as one cell.
int utf8_cells(const std::string& s)
{
    int n = 0;
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted: the two
    // bytes 0xC3 0xA9 make one cell.
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

int colour_index(const VTermColor& c)
{
    // libvterm flags a default colour beside its indexed or RGB kind, so this test must come
    // before the one for an index.
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;
}

// What the bytes 0x80-0xFF of a one-byte character set stand for, as
// UTF-8; "?" where the set has no character there.
std::vector<std::string> upper_half_of(const std::string& charset)
{
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: no set " + charset);
    std::vector<std::string> half;
    for (int b = 0x80; b < 0x100; ++b) {
        char in = static_cast<char>(b), out[8];
        char* src = &in;
        char* dst = out;
        size_t src_left = 1, dst_left = sizeof out;
        // Puts the converter back in its initial state, so that a byte that failed cannot affect
        // the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1);
        half.push_back(ok ? std::string(out, dst) : "?");
    }
    iconv_close(cd);
    return half;
}

// The steps run from weakest to strongest: the inherited variables, the two fixed ones, opts.env,
// then opts.unset_env. A name in both lists of opts therefore ends up unset, while an LC_ variable
// given in opts.env is kept, as the filter sees only inherited ones.
std::vector<std::string> child_environment(const pty_options& opts)
{
    std::vector<std::string> env;
    auto name_of = [](const std::string& kv) { return kv.substr(0, kv.find('=')); };
    auto unset = [&](const std::string& name) {
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& kv) { return name_of(kv) == name; }),
                  env.end());
    };
    // Removes the old entry first: with two entries of one name, the program could find the old
    // value.
    auto set = [&](const std::string& name, const std::string& value) {
        unset(name);
        env.push_back(name + "=" + value);
    };
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        std::string name = name_of(kv);
        // The caller's locale and size overrides would make results depend on
        // the shell the tests were started from.
        if (name.compare(0, 3, "LC_") == 0 || name == "LINES" || name == "COLUMNS") continue;
        env.push_back(kv);
    }
    set("LANG", "C.UTF-8");
    set("TERM", "xterm-256color");
    for (const auto& kv : opts.env) set(kv.first, kv.second);
    for (const auto& name : opts.unset_env) unset(name);
    return env;
}

// What the child reports through the exec pipe when it cannot start.
struct child_failure {
    int stage; // 1 login_tty, 2 chdir, 3 exec
    int err;
};

// The first line saves errno before write can change it. _exit rather than exit, so that the child
// neither runs the parent's exit handlers nor flushes its copies of the parent's stdio buffers.
[[noreturn]] void child_fail(int fd, int stage)
{
    child_failure f{stage, errno};
    ssize_t n;
    do {
        n = write(fd, &f, sizeof f);
    } while (n < 0 && errno == EINTR);
    _exit(127);
}

// Closes from lo up to but not including the second argument, or without an upper end if that is
// negative: (3, 7) closes 3 to 6. An empty range such as (3, 3) returns early, since close_range
// would refuse it.
void close_fds_from(int lo, int hi_exclusive_or_max)
{
    unsigned hi = hi_exclusive_or_max < 0 ? ~0U : static_cast<unsigned>(hi_exclusive_or_max - 1);
    if (lo < 0 || (hi_exclusive_or_max >= 0 && lo >= hi_exclusive_or_max)) return;
    if (close_range(static_cast<unsigned>(lo), hi, 0) == 0) return;
    // Where close_range fails, the descriptors are closed one by one; the cap keeps a huge or
    // unlimited maximum from turning into millions of calls.
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    long end = hi_exclusive_or_max < 0 ? max : std::min<long>(max, hi_exclusive_or_max);
    for (long fd = lo; fd < end; ++fd) close(static_cast<int>(fd));
}

} // namespace

struct pty_screen_callbacks {
    static int settermprop(VTermProp prop, VTermValue* val, void* user)
    {
        auto* self = static_cast<pty_screen*>(user);
        switch (prop) {
        case VTERM_PROP_ALTSCREEN:
            self->alt_screen_ = val->boolean != 0;
            break;
        case VTERM_PROP_CURSORVISIBLE:
            self->cursor_visible_ = val->boolean != 0;
            break;
        default:
            break;
        }
        // Nonzero accepts the change; on 0 libvterm would not store the new value of the property.
        return 1;
    }
    // Answers to queries (cursor position, device attributes) go back to the
    // program, as a real terminal's would.
    static void output(const char* s, size_t len, void* user)
    {
        static_cast<pty_screen*>(user)->outq_.append(s, len);
    }
    static const VTermScreenCallbacks* screen()
    {
        // libvterm keeps the pointer and does not copy the table, so it has to outlive every
        // emulator. One table serves all objects, as each passes itself as `user`.
        static const VTermScreenCallbacks cbs = [] {
            VTermScreenCallbacks c{};
            c.settermprop = &settermprop;
            return c;
        }();
        return &cbs;
    }
};

pty_screen::pty_screen(const pty_options& opts) : rows_(opts.rows), cols_(opts.cols)
{
    if (opts.argv.empty()) throw std::invalid_argument("pty_screen: empty argv");
    if (rows_ <= 0 || cols_ <= 0) throw std::invalid_argument("pty_screen: bad size");

    // Everything the child needs is built before fork.
    std::vector<std::string> env = child_environment(opts);
    // These arrays point into opts.argv and env, so neither may change before the exec. Building
    // them here spares the child any allocation, which could hang after a fork if another thread
    // held the allocator's lock.
    std::vector<char*> argvp, envp;
    for (const auto& a : opts.argv) argvp.push_back(const_cast<char*>(a.c_str()));
    argvp.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* cwd = opts.cwd.empty() ? nullptr : opts.cwd.c_str();

    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    // The one runner of programs on a terminal (child_run runs them on
    // pipes): fork, as there, and login_tty in the child, which gives it a
    // session of its own with the pty as its controlling terminal, as a
    // login would.  openpty + login_tty rather than forkpty: the parent
    // keeps a slave fd of its own from the start, so the pty and its modes
    // outlive the child.
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) < 0) fail_errno("openpty");
    // Tells the parent how the exec went. The write end closes itself on a successful exec, so the
    // parent reads end of file; on a failure it reads a child_failure instead.
    int errpipe[2];
    if (fcntl(master_, F_SETFD, FD_CLOEXEC) < 0 || fcntl(slave_, F_SETFD, FD_CLOEXEC) < 0 ||
        pipe2(errpipe, O_CLOEXEC) < 0) {
        // The destructor does not run when a constructor throws, so the descriptors are closed
        // here, with errno kept for the message.
        int e = errno;
        close(master_);
        close(slave_);
        errno = e;
        fail_errno("pty setup");
    }

    pid_ = fork();
    if (pid_ < 0) {
        int e = errno;
        close(master_);
        close(slave_);
        close(errpipe[0]);
        close(errpipe[1]);
        errno = e;
        fail_errno("fork");
    }
    if (pid_ == 0) {
        // A blocked signal mask and ignored signals survive an exec, so both are reset, or the
        // program would behave according to how the tests were started.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
        }
        close(master_);
        if (login_tty(slave_) < 0) child_fail(errpipe[1], 1);
        // Before the exec, so a relative argv[0] is looked up from the new directory.
        if (cwd && chdir(cwd) < 0) child_fail(errpipe[1], 2);
        close(errpipe[0]);
        // Leaves the program only descriptors 0 to 2. The pipe's write end is spared for reporting
        // a failed exec: if it is 6, these calls close 3 to 5 and then 7 upwards.
        close_fds_from(3, errpipe[1]);
        close_fds_from(errpipe[1] + 1, -1);
        execve(argvp[0], argvp.data(), envp.data());
        child_fail(errpipe[1], 3);
    }

    // Must come before the read: while the parent holds a write end of its own, end of file never
    // arrives.
    close(errpipe[1]);
    child_failure f{};
    ssize_t n;
    do {
        n = read(errpipe[0], &f, sizeof f);
    } while (n < 0 && errno == EINTR);
    close(errpipe[0]);
    // A whole record means the program never started; the child is reaped here so that it leaves
    // no zombie.
    if (n == static_cast<ssize_t>(sizeof f)) {
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        close(master_);
        close(slave_);
        static const char* const stages[] = {"?", "login_tty", "chdir", "exec"};
        std::string what = std::string(stages[f.stage >= 1 && f.stage <= 3 ? f.stage : 0]) + " " +
                           (f.stage == 2 ? opts.cwd : opts.argv[0]);
        throw std::runtime_error(what + ": " + std::strerror(f.err));
    }

    // read_available reads until the master has no more and flush_replies writes until it takes no
    // more; on a blocking descriptor either could hang.
    int fl = fcntl(master_, F_GETFL);
    if (fl < 0 || fcntl(master_, F_SETFL, fl | O_NONBLOCK) < 0) fail_errno("fcntl O_NONBLOCK");

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    if (!opts.charset.empty()) upper_half_ = upper_half_of(opts.charset);
    vterm_output_set_callback(vt_, &pty_screen_callbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, pty_screen_callbacks::screen(), this);
    vterm_screen_enable_altscreen(screen_, 1);
    // Comes after the callbacks are set, so the properties the reset announces reach this object
    // too.
    vterm_screen_reset(screen_, 1);
}

pty_screen::~pty_screen()
{
    if (pid_ > 0 && !reaped_) {
        // Not yet reaped, so the group id is still this child's.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    // Frees screen_ as well, which belongs to the emulator.
    if (vt_) vterm_free(vt_);
}

// Reads at most 16 chunks of 64 KiB, 1 MiB a call, and tells whether anything came.
bool pty_screen::read_available()
{
    bool got = false;
    char buf[65536];
    // Bounded so a program that never stops writing still lets callers look.
    for (int i = 0; i < 16 && !eof_; ++i) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            got = true;
            output_.append(buf, static_cast<size_t>(n));
            if (upper_half_.empty()) {
                vterm_input_write(vt_, buf, static_cast<size_t>(n));
            } else {
                // output_ keeps the raw bytes; only the emulator gets the translation. Byte 0xE9
                // takes entry 0x69 of the table. As one byte is one character, a chunk may end
                // anywhere.
                std::string shown;
                for (ssize_t k = 0; k < n; ++k) {
                    unsigned char b = static_cast<unsigned char>(buf[k]);
                    if (b < 0x80)
                        shown += static_cast<char>(b);
                    else
                        shown += upper_half_[b - 0x80];
                }
                vterm_input_write(vt_, shown.data(), shown.size());
            }
            continue;
        }
        // Linux reports EIO on the master once no slave is open. This object holds slave_ itself,
        // so the child's exit alone does not bring it about, and wait_exit has to ask waitpid.
        if (n == 0 || errno == EIO) {
            eof_ = true; // slave side closed; the screen stays as it is
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        fail_errno("read pty master");
    }
    return got;
}

// Writes as much as the terminal takes and leaves the rest in outq_ for the next pump. After EIO
// nobody is left to read it, so it is dropped.
void pty_screen::flush_replies()
{
    while (!outq_.empty()) {
        ssize_t n = write(master_, outq_.data(), outq_.size());
        if (n > 0) {
            outq_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EIO) {
            outq_.clear();
            return;
        }
        fail_errno("write pty master");
    }
}

bool pty_screen::pump(int timeout_ms)
{
    flush_replies();
    if (eof_) {
        // Sleeps the time away, so that loops around pump do not spin once the output has ended.
        if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
        return false;
    }
    struct pollfd pfd {};
    pfd.fd = master_;
    // POLLOUT is asked for only while something is queued; a master that is ready for writing
    // would otherwise end every poll at once.
    pfd.events = static_cast<short>(POLLIN | (outq_.empty() ? 0 : POLLOUT));
    int r = poll(&pfd, 1, timeout_ms);
    if (r < 0) {
        if (errno == EINTR) return false;
        fail_errno("poll pty master");
    }
    bool got = false;
    if (r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) got = read_available();
    // The output just read may have held queries, whose answers are now in outq_.
    flush_replies();
    return got;
}

void pty_screen::send(const std::string& bytes)
{
    // Goes behind any answers still queued. If the deadline passes, the unsent rest stays in the
    // queue and later pumps go on with it.
    outq_ += bytes;
    auto deadline = deadline_in(5000);
    flush_replies();
    while (!outq_.empty()) {
        if (ms_left(deadline) == 0) throw std::runtime_error("pty_screen::send: child not reading");
        pump(ms_left(deadline));
    }
}

bool pty_screen::wait_for(const std::function<bool()>& pred, int timeout_ms)
{
    auto deadline = deadline_in(timeout_ms);
    for (;;) {
        if (pred()) return true;
        int left = ms_left(deadline);
        if (left == 0) {
            // One last look at output that has already arrived, so even a timeout of 0 reads once
            // before giving up.
            pump(0);
            return pred();
        }
        pump(left);
    }
}

bool pty_screen::wait_for_text(int row, int col, const std::string& utf8, int timeout_ms)
{
    // A span that runs past the right edge makes text throw std::out_of_range from within the
    // wait, not time out.
    int len = utf8_cells(utf8);
    return wait_for([&] { return text(row, col, len) == utf8; }, timeout_ms);
}

bool pty_screen::wait_for_text_anywhere(const std::string& utf8, int timeout_ms)
{
    return wait_for(
        [&] {
            // Rows are searched one at a time, so a text that wraps onto the next row is not
            // found.
            for (int r = 0; r < rows_; ++r) {
                if (row_text(r).find(utf8) != std::string::npos) return true;
            }
            return false;
        },
        timeout_ms);
}

void pty_screen::settle(int quiet_ms)
{
    auto deadline = deadline_in(10000);
    while (ms_left(deadline) > 0) {
        // Each arrival of output starts the quiet time afresh.
        if (!pump(quiet_ms)) return;
    }
}

std::string pty_screen::text(int row, int col, int len) const
{
    if (row < 0 || row >= rows_ || col < 0 || len < 0 || col + len > cols_) {
        throw std::out_of_range("pty_screen::text(" + std::to_string(row) + ", " +
                                std::to_string(col) + ", " + std::to_string(len) + ")");
    }
    std::string out;
    for (int c = col; c < col + len; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row, c}, &cell);
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue; // right half of a wide char
        if (cell.chars[0] == 0) {
            out += ' ';
            continue;
        }
        // A cell holds a base character and any combining marks, ended by a zero unless the cell
        // is full.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
            append_utf8(out, cell.chars[i]);
        }
    }
    return out;
}

std::string pty_screen::row_text(int row) const
{
    return text(row, 0, cols_);
}

std::string pty_screen::screen_dump() const
{
    std::string out;
    for (int r = 0; r < rows_; ++r) {
        char num[16];
        std::snprintf(num, sizeof num, "%2d|", r);
        out += num + row_text(r) + "|\n";
    }
    return out;
}

pty_screen::cell_info pty_screen::cell(int row, int col) const
{
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) {
        throw std::out_of_range("pty_screen::cell(" + std::to_string(row) + ", " +
                                std::to_string(col) + ")");
    }
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    cell_info info{};
    if (c.chars[0] == static_cast<uint32_t>(-1)) {
        info.ch = 0;
    } else {
        // Just the base character; combining marks show up only in text.
        info.ch = c.chars[0] ? static_cast<char32_t>(c.chars[0]) : U' ';
    }
    info.fg = colour_index(c.fg);
    info.bg = colour_index(c.bg);
    info.bold = c.attrs.bold;
    info.blink = c.attrs.blink;
    info.reverse = c.attrs.reverse;
    return info;
}

int pty_screen::cursor_row() const
{
    VTermPos pos;
    // The cursor is kept by the emulator's state layer, and it reflects only the output pumped so
    // far.
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int pty_screen::cursor_col() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

bool pty_screen::on_fresh_line() const
{
    if (cursor_col() != 0) return false;
    for (int r = cursor_row(); r < rows_; ++r)
        if (row_text(r) != std::string(static_cast<std::size_t>(cols_), ' ')) return false;
    return true;
}

void pty_screen::resize(int rows, int cols)
{
    if (rows <= 0 || cols <= 0) throw std::invalid_argument("pty_screen::resize: bad size");
    // The emulator first, so a redraw in answer to SIGWINCH lands at the new size.
    vterm_set_size(vt_, rows, cols);
    // text and cell check their arguments against these, so they must change together with the
    // emulator.
    rows_ = rows;
    cols_ = cols;
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(master_, TIOCSWINSZ, &ws) < 0) fail_errno("TIOCSWINSZ");
}

void pty_screen::kill_child(int sig)
{
    if (reaped_) return;
    // Signals the child alone, not its group as the destructor does. ESRCH is let pass, since a
    // process that is gone needs no signal.
    if (kill(pid_, sig) < 0 && errno != ESRCH) fail_errno("kill");
}

void pty_screen::drain_after_exit()
{
    // Reading also pushes output the kernel has queued but not yet delivered;
    // then wait briefly for anything a leftover descendant still writes.
    read_available();
    auto deadline = deadline_in(2000);
    // Ends at the first 20 ms without output, or after 2 s if a descendant keeps writing.
    while (ms_left(deadline) > 0 && pump(20)) {
    }
}

int pty_screen::wait_exit(int timeout_ms)
{
    if (reaped_) return status_;
    auto deadline = deadline_in(timeout_ms);
    int slice = 1;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Set before the drain, so that if reading throws, later calls still return the status
            // and do not wait for a pid that is gone.
            reaped_ = true;
            status_ = st;
            drain_after_exit();
            return status_;
        }
        if (r < 0 && errno != EINTR) fail_errno("waitpid");
        int left = ms_left(deadline);
        // The child goes on running after a timeout, and wait_exit may be called again.
        if (left == 0) return -1;
        // No pidfd in the poll set, so check for the exit in growing slices.
        pump(std::min(slice, left));
        // The slices go 1, 2, 4, 8, 16 and then stay at 16 ms, so a quick exit is noticed at once
        // and a long wait costs little.
        slice = std::min(slice * 2, 16);
    }
}

struct termios pty_screen::slave_modes() const
{
    struct termios t {};
    if (tcgetattr(slave_, &t) < 0) fail_errno("tcgetattr pty slave");
    return t;
}
