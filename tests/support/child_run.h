// Running a program on pipes: the built programs as a script or a node
// would run them, and the tools the tests lean on.  Standard input from a
// pipe that already holds the answers (or kept open for more), standard
// output and error read back, and the child's surroundings set up just
// before exec: descriptors closed or moved, signals ignored, a session of
// its own, a file size limit with SIGXFSZ ignored, standard output on a
// full device or a terminal, another user.  Every test that runs a program
// without a terminal of its own starts it here; pty_screen.cpp starts the
// ones that have one.  Nothing here calls gtest, so it can run in a forked
// helper too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "another_user.h"
#include "files.h"

extern char** environ;

namespace child_run {

struct options {
    std::vector<std::string> argv; // argv[0] is the program's path
    std::vector<std::string> env;  // the whole environment, NAME=value
    std::string cwd;
    std::string input;            // standard input, then its end
    std::string input_path;       // standard input from this file instead
    bool own_session = false;     // a session of its own: no controlling terminal
    bool limit_file_size = false; // RLIMIT_FSIZE file_size, SIGXFSZ ignored
    rlim_t file_size = 0;
    bool output_to_full = false; // standard output on /dev/full: every write fails
    bool as_other_user = false;
    int timeout_ms = 20000;
    std::vector<int> closed;         // standard descriptors the child starts without
    std::vector<int> ignored;        // signals the child starts with ignored
    int input_fd = -1;               // standard input this descriptor, not a pipe
    int output_fd = -1;              // standard output this descriptor (a terminal)
    bool output_terminal = false;    // standard output a pseudo-terminal of its own, raw, read back
    std::string output_path;         // standard output to this file instead
    std::string error_path;          // standard error to this file instead
    bool output_nonblocking = false; // standard output a pipe set O_NONBLOCK
    bool output_reader_gone = false; // standard output a pipe nobody reads
    bool keep_input_open = false;    // more input follows, through running::in_fd
    int parent_death_signal = 0;     // sent to the child when the test ends
};

struct result {
    std::string out, err;
    int status = -1; // waitpid status
    bool timed_out = false;
    long max_rss_kib = 0;
    bool started = false;
    std::string run_error; // what failed in the runner itself (pipe, fork, poll)

    bool exited(int code) const
    {
        return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    // The status as a shell gives it: the exit code, or 128 + the signal;
    // -1 when the child never ran.
    int exit_code() const
    {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }
    std::string describe() const
    {
        std::string s = run_error.empty() ? "" : run_error + "; ";
        if (timed_out) s += "timed out; ";
        if (WIFEXITED(status))
            s += "exit " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            s += "signal " + std::to_string(WTERMSIG(status));
        return s + "\nstderr: " + err;
    }
};

inline std::vector<std::string> base_env()
{
    return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=/nonexistent",
            "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1",
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"};
}

// `env` for a program run under strace: LeakSanitizer cannot work under
// ptrace, so the sanitizer build's leak check is left off there.
inline void without_leak_check(std::vector<std::string>& env)
{
    for (std::string& v : env)
        if (v.rfind("ASAN_OPTIONS=", 0) == 0) v = "ASAN_OPTIONS=detect_leaks=0";
}

// argv or envp for exec: the strings held, and the pointers to them with
// the closing null.
struct c_strings {
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    explicit c_strings(const std::vector<std::string>& strings) : text(strings)
    {
        for (auto& s : text) ptrs.push_back(&s[0]);
        ptrs.push_back(nullptr);
    }
    char* const* data() { return ptrs.data(); }
    const char* first() const { return ptrs[0]; }
};

// A child started and not yet waited for: its output is read by finish.
struct running {
    result r;
    pid_t pid = -1;
    int in_fd = -1; // with keep_input_open
    int out_fd = -1, err_fd = -1;
    // With output_terminal: the slave side, held until the child has ended
    // so that no output is lost with the last close (out_fd is the master).
    int terminal_slave = -1;
    std::chrono::steady_clock::time_point deadline;
};

// fork and exec rather than posix_spawn: the child must become another
// user, take a file size limit or a parent-death signal, which
// posix_spawn's attributes cannot give it.
// The answers are written into the pipe before the child starts, so they
// must fit its buffer (64 KiB); no child can then block the test.
// Under qemu-user a fork from a process with several threads can leave
// the child stuck before exec, so a test that runs children side by side
// starts them all from one thread and only then reads them in threads.
inline running start(const options& o)
{
    running c;
    result& r = c.r;
    std::vector<std::string> args = o.argv;
    if (o.as_other_user && !args.empty()) args[0] = another_user::reachable(args[0]);
    c_strings argv(args), envp(o.env);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        r.run_error = std::string("pipe: ") + std::strerror(errno);
        return c;
    }
    if (o.output_nonblocking && fcntl(out_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
        r.run_error = std::string("fcntl: ") + std::strerror(errno);
        return c;
    }
    if (!o.input.empty() &&
        write(in_pipe[1], o.input.data(), o.input.size()) != static_cast<ssize_t>(o.input.size())) {
        r.run_error = "the input does not fit the pipe";
        return c;
    }
    if (!o.keep_input_open) close(in_pipe[1]);
    if (o.output_reader_gone) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    const std::string output_path = o.output_to_full ? "/dev/full" : o.output_path;
    int terminal_master = -1, terminal_slave = -1;
    if (o.output_terminal) {
        terminal_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios raw {};
        if (terminal_master < 0 || grantpt(terminal_master) != 0 ||
            unlockpt(terminal_master) != 0 ||
            (terminal_slave = open(ptsname(terminal_master), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 ||
            tcgetattr(terminal_slave, &raw) != 0) {
            r.run_error = std::string("pty: ") + std::strerror(errno);
            return c;
        }
        cfmakeraw(&raw); // the bytes as written, no CR added
        tcsetattr(terminal_slave, TCSANOW, &raw);
    }
    const int output_fd = o.output_terminal ? terminal_slave : o.output_fd;

    pid_t pid = fork();
    if (pid < 0) {
        r.run_error = std::string("fork: ") + std::strerror(errno);
        return c;
    }
    if (pid == 0) {
        int in_fd = o.input_fd >= 0         ? o.input_fd
                    : !o.input_path.empty() ? open(o.input_path.c_str(), O_RDONLY)
                                            : in_pipe[0];
        int out_fd = output_fd >= 0         ? output_fd
                     : !output_path.empty() ? open(output_path.c_str(), O_WRONLY | O_CLOEXEC)
                                            : out_pipe[1];
        int err_fd =
            o.error_path.empty() ? err_pipe[1] : open(o.error_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(err_fd, 2) < 0)
            _exit(126);
        for (int fd : o.closed) close(fd);
        // Ignored signals stay ignored across exec.
        for (int sig : o.ignored)
            if (signal(sig, SIG_IGN) == SIG_ERR) _exit(126);
        if (o.parent_death_signal && prctl(PR_SET_PDEATHSIG, o.parent_death_signal) != 0)
            _exit(126);
        if (o.own_session && setsid() < 0) _exit(126);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        if (o.limit_file_size) {
            struct rlimit limit = {o.file_size, o.file_size};
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (o.as_other_user && !another_user::become()) _exit(126);
        execve(argv.first(), argv.data(), envp.data());
        _exit(127);
    }
    r.started = true;
    c.pid = pid;
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (o.keep_input_open) c.in_fd = in_pipe[1];
    // Output that goes elsewhere leaves nothing to read here.
    if (output_fd >= 0 || !output_path.empty()) close(out_pipe[0]);
    if (!o.error_path.empty()) close(err_pipe[0]);
    c.out_fd = output_fd >= 0 || !output_path.empty() ? -1 : out_pipe[0];
    if (o.output_terminal) {
        c.out_fd = terminal_master;
        c.terminal_slave = terminal_slave;
    }
    c.err_fd = o.error_path.empty() ? err_pipe[0] : -1;
    c.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms);
    return c;
}

// Reads the child's output to its end (or kills it at its deadline) and
// waits for it.
inline result finish(running& c)
{
    result& r = c.r;
    if (c.pid < 0) return r;
    const pid_t pid = c.pid;
    if (c.in_fd >= 0) close(c.in_fd);
    c.in_fd = -1;
    struct pollfd fds[2] = {{c.out_fd, POLLIN, 0}, {c.err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = (c.out_fd >= 0) + (c.err_fd >= 0);
    // A terminal's master side never ends while its slave is held: it is
    // read to its last byte once the child has ended.
    const bool terminal = c.terminal_slave >= 0;
    if (terminal) fcntl(c.out_fd, F_SETFL, fcntl(c.out_fd, F_GETFL) | O_NONBLOCK);
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        c.deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (terminal && fds[0].fd >= 0) {
            siginfo_t info = {};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                char buffer[4096];
                for (ssize_t n; (n = read(fds[0].fd, buffer, sizeof buffer)) > 0;)
                    r.out.append(buffer, static_cast<std::size_t>(n));
                close(fds[0].fd);
                fds[0].fd = -1;
                --open_count;
                continue;
            }
            if (left > 50) left = 50;
        }
        int ready = poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            r.run_error = std::string("poll: ") + std::strerror(errno);
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);
    if (terminal) close(c.terminal_slave);
    c.terminal_slave = -1;
    struct rusage usage = {};
    while (wait4(pid, &r.status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.max_rss_kib = usage.ru_maxrss;
    c.pid = -1;
    return r;
}

// Whether the child started as `c` has not ended yet (it is not reaped).
inline bool still_running(const running& c)
{
    siginfo_t info = {};
    return c.pid > 0 &&
           waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

inline result run(const options& o)
{
    running c = start(o);
    return finish(c);
}

// The environment the tests were started with.
inline std::vector<std::string> inherited_env()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.push_back(*e);
    return env;
}

// Where a tool is on the PATH, or "" where it is not installed.
inline std::string find_tool(const std::string& name)
{
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// A tool the tests lean on (strace, setfacl, localedef, infocmp, bash),
// found on the PATH and run in the tests' own environment with `env`
// (NAME=value) over it, its output read back; not started where it is not
// installed.
inline result run_tool(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}, int timeout_ms = 60000)
{
    options o;
    o.argv = argv;
    o.timeout_ms = timeout_ms;
    for (const std::string& kv : inherited_env()) {
        const std::string name = kv.substr(0, kv.find('=') + 1);
        bool replaced = false;
        for (const std::string& over : env) replaced = replaced || over.rfind(name, 0) == 0;
        if (!replaced) o.env.push_back(kv);
    }
    o.env.insert(o.env.end(), env.begin(), env.end());
    if (!argv.empty()) o.argv[0] = find_tool(argv[0]);
    if (o.argv.empty() || o.argv[0].empty()) {
        result r;
        r.run_error = (argv.empty() ? std::string("no tool") : argv[0]) + ": not installed";
        return r;
    }
    return run(o);
}

// Why strace cannot stop or slow the programs here (a call failed, delayed
// or met by a signal: strace -e inject), or empty where it can.
inline std::string without_strace()
{
    static const std::string why = []() -> std::string {
        if (UNDER_EMULATION) return "strace would trace the emulator";
        if (access("/usr/bin/strace", X_OK) != 0) return "no /usr/bin/strace";
        if (!run_tool({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).exited(0))
            return "strace cannot trace here (ptrace not permitted)";
        return "";
    }();
    return why;
}

// Nine lines with LF ends: setup's save writes them back with CR LF, so the
// old file and the new one always differ.
inline std::string old_config()
{
    return "GAP\nC:\\OLD\nCorvane BBS\nJane Sysop\n38400\n\nbbs.example.org\n5\nC:\\PCB\\UUCP\\\n";
}
// setup with an existing file: the review menu, Q to save, a key to end.
inline const char* save_keys()
{
    return "Q\n";
}

// setup on a new file: every question answered, the alias files found in
// the working directory (plant_alias_files), Enter after the warning, Q, a
// key to end.
inline const char* first_run_keys()
{
    return "gap\nc:\\pcb\nMy BBS\nJane Sysop\n38400\nbbs.example.org\n5\n.\n\nQ\n";
}
inline std::string first_run_file()
{
    return "GAP\r\nC:\\PCB\r\nMy BBS\r\nJane Sysop\r\n38400\r\n\r\nbbs.example.org\r\n5\r\n"
           ".\\\r\n";
}
inline void plant_alias_files(const std::string& dir)
{
    write_file(dir + "/ALIAS.IN", "");
    write_file(dir + "/ALIAS.OUT", "");
}

} // namespace child_run
