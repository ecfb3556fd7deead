// A process holding a read lease on a file: what the kernel's NFS server
// holds for a client with a read delegation, samba for an oplock.  It owns
// the file and takes the lease with F_SETLEASE; told of a break (SIGIO),
// it gives the lease back a while later, or never.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lease {

inline volatile sig_atomic_t lease_broken = 0;

inline void note_break(int)
{
    lease_broken = 1;
}

// Told of a break, the holder gives the lease back `give_back_ms` later, or
// never where that is negative (the kernel then takes it only after
// lease-break-time).
class holder {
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

    ~holder()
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

} // namespace lease
