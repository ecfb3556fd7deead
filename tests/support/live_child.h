// A built program kept running while a test talks to it: standard input a
// pipe the test writes to when it chooses, standard output and error read
// as they come, so that other programs can run between two answers.  The
// child can also start with some of its standard descriptors closed, its
// output's reader gone, or signals ignored, as a caller may leave them.
// child_run starts it.
#pragma once

#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace live {

struct start_options {
    std::vector<std::string> argv; // argv[0] is the program's path
    std::vector<std::string> env;  // the whole environment
    std::string cwd;
    std::vector<int> closed;         // standard descriptors the child starts without
    bool output_reader_gone = false; // standard output a pipe nobody reads
    bool output_nonblocking = false; // standard output a pipe set O_NONBLOCK
    int input_fd = -1;               // standard input this descriptor, not a pipe
    std::vector<int> ignored;        // signals the child starts with ignored
};

// The start of a run that child_run would make: its program, environment,
// directory, closed descriptors and ignored signals.
inline start_options start_options_of(const child_run::options& o)
{
    start_options l;
    l.argv = o.argv;
    l.env = o.env;
    l.cwd = o.cwd;
    l.closed = o.closed;
    l.ignored = o.ignored;
    l.input_fd = o.input_fd;
    return l;
}

struct child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::string out_text, err_text;
    int status = -1;
    bool waited = false;
    std::string error; // what failed in the runner itself

    bool start(const start_options& o)
    {
        child_run::options c;
        c.argv = o.argv;
        c.env = o.env;
        c.cwd = o.cwd;
        c.closed = o.closed;
        c.ignored = o.ignored;
        c.input_fd = o.input_fd;
        c.output_nonblocking = o.output_nonblocking;
        c.output_reader_gone = o.output_reader_gone;
        c.keep_input_open = true;
        child_run::running r = child_run::start(c);
        if (r.pid < 0) {
            error = r.r.run_error;
            for (int fd : {r.in_fd, r.out_fd, r.err_fd})
                if (fd >= 0) close(fd);
            return false;
        }
        pid = r.pid;
        in = r.in_fd;
        out = r.out_fd;
        err = r.err_fd;
        return true;
    }

    // False when the child no longer reads (it ended, or closed its input):
    // the test is not killed for it.
    bool send(const std::string& bytes)
    {
        if (in < 0) return false;
        struct sigaction ign {
        }, before{};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ign, &before);
        bool ok = write(in, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        sigaction(SIGPIPE, &before, nullptr);
        return ok;
    }
    void end_input()
    {
        if (in >= 0) close(in);
        in = -1;
    }

    // Reads what comes until standard output holds `marker` (counted from
    // `from`), both outputs close, or the time is up.
    bool read_until(const std::string& marker, std::size_t from = 0, int timeout_ms = 10000)
    {
        return read_until_in(out_text, marker, from, timeout_ms);
    }
    // The same for standard error.
    bool read_error_until(const std::string& marker, int timeout_ms = 10000)
    {
        return read_until_in(err_text, marker, 0, timeout_ms);
    }

    // Reads what comes until `text` (out_text or err_text) holds `marker`.
    bool read_until_in(const std::string& text, const std::string& marker, std::size_t from,
                       int timeout_ms)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (!marker.empty() && text.find(marker, from) != std::string::npos) return true;
            if (out < 0 && err < 0) return marker.empty();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return false;
            struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
            int n = poll(fds, 2, static_cast<int>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            int* fdp[2] = {&out, &err};
            std::string* sink[2] = {&out_text, &err_text};
            for (int i = 0; i < 2; ++i) {
                if (*fdp[i] < 0 || fds[i].revents == 0) continue;
                char buffer[4096];
                ssize_t r = read(*fdp[i], buffer, sizeof buffer);
                if (r > 0) {
                    sink[i]->append(buffer, static_cast<std::size_t>(r));
                } else if (r == 0 || errno != EINTR) {
                    close(*fdp[i]);
                    *fdp[i] = -1;
                }
            }
        }
    }

    // Ends input, reads everything and waits; a child still running after
    // the time is killed.  Returns false when it had to be.
    bool finish(int timeout_ms = 20000)
    {
        end_input();
        bool all = read_until("", 0, timeout_ms);
        if (!all && pid > 0) kill(pid, SIGKILL);
        if (pid > 0 && !waited) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            waited = true;
        }
        if (out >= 0) close(out);
        if (err >= 0) close(err);
        out = err = -1;
        return all;
    }

    int exit_code() const
    {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }

    ~child()
    {
        if (pid > 0 && !waited) {
            kill(pid, SIGKILL);
            finish(1000);
        }
    }
};

} // namespace live

// setup with `args` in `dir`, its environment the tests' usual one.
inline live::start_options live_setup(const std::string& dir, const std::vector<std::string>& args)
{
    live::start_options o;
    o.argv = {SETUP_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = child_run::base_env();
    o.cwd = dir;
    return o;
}
