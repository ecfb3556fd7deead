// The one write routine of both programs: everything goes out, a full
// non-blocking pipe is waited for, and a failure comes back as its errno.
#include "write_all.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(WriteAll, FullNonBlockingPipeIsWaitedFor)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    const std::string bytes(std::size_t{1} << 20, 'x'); // far more than the pipe holds
    std::string got;
    std::thread reader([&] {
        usleep(100 * 1000); // the writer finds the pipe full first
        const int flags = fcntl(fds[0], F_GETFL);
        fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK);
        char buffer[65536];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
    });
    std::size_t written = 0;
    EXPECT_TRUE(write_all(fds[1], bytes, &written));
    EXPECT_EQ(written, bytes.size());
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(got.size(), bytes.size());
}

TEST(WriteAll, FailureGivesItsErrno)
{
    struct failure_case {
        const char* what;
        int expected;
    };
    const failure_case cases[] = {{"a closed descriptor", EBADF},
                                  {"a pipe without reader", EPIPE},
                                  {"a full device", ENOSPC}};
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = -1; // closed unless a case opens one
        if (c.expected == EPIPE) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            close(fds[0]);
            fd = fds[1];
        } else if (c.expected == ENOSPC) {
            fd = open("/dev/full", O_WRONLY);
            ASSERT_GE(fd, 0);
        }
        errno = 0;
        std::size_t written = 99;
        EXPECT_FALSE(write_all(fd, "text", &written));
        EXPECT_EQ(errno, c.expected);
        EXPECT_EQ(written, 0u);
        if (fd >= 0) close(fd);
    }
    sigaction(SIGPIPE, &before, nullptr);
}

} // namespace
