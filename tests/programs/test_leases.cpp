// A lease on the configuration file: what the kernel's NFS server holds
// for a client with a read delegation, samba for an oplock.  The programs
// open non-blocking (a FIFO in the file's place must never hold them up),
// and such an open fails at once with EWOULDBLOCK while the lease is being
// broken: the open is tried again until the holder gives the lease back,
// for a few seconds at most.  The same for the lock file beside it.  Here
// the holder is a helper process that owns the file and takes the lease
// with F_SETLEASE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "child_run.h"
#include "files.h"

namespace {

volatile sig_atomic_t lease_broken = 0;

void note_break(int)
{
    lease_broken = 1;
}

// A process holding a read lease on a file.  Told of a break (SIGIO), it
// gives the lease back `give_back_ms` later, or never where that is
// negative (the kernel then takes it only after lease-break-time).
class lease_holder {
public:
    // Empty, or why no lease can be had here.
    std::string take(const std::string& path, int give_back_ms)
    {
        int told[2];
        if (pipe2(told, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
        pid_ = fork();
        if (pid_ == 0) hold(path, give_back_ms, told[1]);
        close(told[1]);
        told_ = told[0];
        if (pid_ < 0) return std::string("fork: ") + std::strerror(errno);
        int err = 0;
        if (read(told_, &err, sizeof err) != static_cast<ssize_t>(sizeof err))
            return "the lease holder ended";
        return err == 0 ? std::string() : std::string("F_SETLEASE: ") + std::strerror(err);
    }

    // Whether the holder was told of a break by now, or within `wait_ms`.
    bool was_broken(int wait_ms = 0)
    {
        pollfd p{told_, POLLIN, 0};
        char c = 0;
        return poll(&p, 1, wait_ms) == 1 && read(told_, &c, 1) == 1 && c == 'b';
    }

    ~lease_holder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (told_ >= 0) close(told_);
    }

private:
    [[noreturn]] static void hold(const std::string& path, int give_back_ms, int told)
    {
        sigset_t io, unblocked;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        sigprocmask(SIG_BLOCK, &io, &unblocked);
        sigdelset(&unblocked, SIGIO);
        struct sigaction sa {};
        sa.sa_handler = note_break;
        sigaction(SIGIO, &sa, nullptr);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int err = fd < 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0 ? errno : 0;
        if (write(told, &err, sizeof err) != static_cast<ssize_t>(sizeof err) || err != 0) _exit(1);
        while (!lease_broken) sigsuspend(&unblocked);
        if (write(told, "b", 1) != 1) _exit(1);
        if (give_back_ms >= 0) {
            usleep(static_cast<useconds_t>(give_back_ms) * 1000);
            fcntl(fd, F_SETLEASE, F_UNLCK);
        }
        for (;;) pause();
    }

    pid_t pid_ = -1;
    int told_ = -1;
};

const std::string old_file = "GAP\nC:\\PCB\nB\nS\n0\n\nd\n5\nUUCP\\\n";

// setup loading alias.cfg and saving it at once (Q), as a script runs it.
child_run::options setup_run(const std::string& dir)
{
    child_run::options o;
    o.argv = {SETUP_BIN, "alias.cfg"};
    o.env = child_run::base_env();
    o.env.push_back("TERM=xterm-256color");
    o.own_session = true;
    o.cwd = dir;
    o.input = "Q\n";
    return o;
}

// nodefix writing line 2 of alias.cfg.
child_run::options nodefix_run(const std::string& dir)
{
    child_run::options o;
    o.argv = {NODEFIX_BIN};
    o.env = {"PCBDRIVE=E:", "PCBDIR=\\NODE2"};
    o.cwd = dir;
    return o;
}

const struct program_case {
    const char* name;
    child_run::options (*run)(const std::string& dir);
    std::string saved; // alias.cfg after the run, from old_file
} programs[] = {
    {"setup", setup_run, crlf(old_file)},
    {"nodefix", nodefix_run, crlf("GAP\nE:\\NODE2\nB\nS\n0\n\nd\n5\nUUCP\\\n")},
};

// The configuration file, and the lock file beside it.
const char* const leased_files[] = {"alias.cfg", ".alias.cfg.lock"};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Given back soon, the run goes on and saves.  Never given back, the run
// ends in a few seconds with the reason, nothing written: not with
// "Resource temporarily unavailable" at once, nor after the kernel's 45 s.
TEST(Lease, WaitedForAFewSecondsAtMost)
{
    for (const int give_back_ms : {200, -1})
        for (const auto& p : programs)
            for (const char* leased : leased_files) {
                SCOPED_TRACE(std::string(p.name) + ", a lease on " + leased +
                             (give_back_ms < 0 ? " never given back" : " given back"));
                scratch_dir d("lease");
                write_file(d.file("alias.cfg"), old_file);
                if (d.file(leased) != d.file("alias.cfg")) write_file(d.file(leased), "");
                lease_holder holder;
                const std::string why_not = holder.take(d.file(leased), give_back_ms);
                if (!why_not.empty()) GTEST_SKIP() << "no lease can be taken here: " << why_not;
                const auto start = std::chrono::steady_clock::now();
                const child_run::result r = child_run::run(p.run(d.path));
                const double took = seconds_since(start);
                EXPECT_TRUE(holder.was_broken()) << "the run never asked for the lease";
                EXPECT_EQ(listing(d.path), std::vector<std::string>{"alias.cfg"});
                if (give_back_ms >= 0) {
                    EXPECT_TRUE(r.exited(0)) << r.describe();
                    EXPECT_EQ(read_file(d.file("alias.cfg")), p.saved);
                    continue;
                }
                EXPECT_TRUE(r.exited(1)) << r.describe();
                EXPECT_NE(r.err.find("holds a lease on the file (an NFS delegation) and did not "
                                     "give it back within 5 s"),
                          std::string::npos)
                    << r.err;
                EXPECT_GE(took, 4.5);
                EXPECT_LT(took, 15.0);
                EXPECT_EQ(read_file(d.file("alias.cfg")), old_file);
            }
}

// A FIFO put in the file's place while the run waits for the lease is
// opened non-blocking like the file was, and refused for what it is: the
// run never hangs on it, and ends at once.
TEST(Lease, FifoSwappedInDuringTheWaitIsRefused)
{
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        scratch_dir d("lease");
        write_file(d.file("alias.cfg"), old_file);
        lease_holder holder;
        const std::string why_not = holder.take(d.file("alias.cfg"), -1);
        if (!why_not.empty()) GTEST_SKIP() << "no lease can be taken here: " << why_not;
        child_run::running c = child_run::start(p.run(d.path));
        const bool broken = holder.was_broken(4000);
        const auto swapped = std::chrono::steady_clock::now();
        ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0644), 0);
        ASSERT_EQ(rename(d.file("fifo").c_str(), d.file("alias.cfg").c_str()), 0);
        const child_run::result r = child_run::finish(c);
        EXPECT_TRUE(broken) << "the run never asked for the lease";
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_LT(seconds_since(swapped), 3.0) << "waited on past the swap";
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(d.file("alias.cfg").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(listing(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

} // namespace
