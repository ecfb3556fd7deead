// Mounts for the share tests: share_fs over a backing directory in one of
// its modes, and sshfs over an sshd of the test's own on the loopback
// address.  Each mount is a child process of the test, ended by its id and
// unmounted when the mount object goes.  Where a mount cannot be made,
// `why_not` says why, for the test to skip with.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"

namespace shares {

// Why FUSE cannot be mounted by this test, or empty where it can.
inline std::string fuse_unavailable()
{
    if (UNDER_EMULATION)
        return "the tests run under emulation, which cannot serve a FUSE mount for them";
    if (geteuid() != 0) return "mounting FUSE file systems here needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "there is no usable /dev/fuse";
    return "";
}

inline bool is_mount_point(const std::string& path)
{
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        // The fifth field is the mount point (ours hold no spaces).
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        if (field == path) return true;
    }
    return false;
}

// A server of the test's (a mount, sshd): no input, its output thrown
// away (its errors too where `quiet`), and ended with the test
// that started it, so that a test that is killed takes it with it.
inline child_run::options server_options(const std::vector<std::string>& argv, bool quiet)
{
    child_run::options o;
    o.argv = argv;
    o.env = child_run::inherited_env();
    o.input_path = o.output_path = "/dev/null";
    if (quiet) o.error_path = "/dev/null";
    o.parent_death_signal = SIGTERM;
    return o;
}

// A process that serves a mount at `point` until it is ended.
struct mount {
    std::string point;
    pid_t pid = -1;
    std::string why_not; // set where the mount could not be made

    mount() = default;
    mount(const mount&) = delete;
    mount& operator=(const mount&) = delete;

    // Starts argv; the mount stands once `point` is a mount point.
    bool start(const std::vector<std::string>& argv, const std::string& at, int wait_ms = 15000)
    {
        point = at;
        mkdir(point.c_str(), 0755);
        child_run::running c = child_run::start(server_options(argv, false));
        pid = c.pid;
        if (pid < 0) {
            why_not = c.r.run_error;
            return false;
        }
        const int err_fd = c.err_fd;
        fcntl(err_fd, F_SETFL, O_NONBLOCK);
        std::string err;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        bool up = false, ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (is_mount_point(point)) {
                up = true;
                break;
            }
            int status;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        char buffer[4096];
        ssize_t n;
        while ((n = read(err_fd, buffer, sizeof buffer)) > 0)
            err.append(buffer, static_cast<std::size_t>(n));
        close(err_fd);
        if (up) return true;
        why_not = std::string(ended ? "the mount was refused" : "the mount did not come up") +
                  " (" + argv[0] + "): " + err;
        stop();
        return false;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            bool gone = false;
            for (int i = 0; i < 250 && !gone; ++i) {
                gone = waitpid(pid, &status, WNOHANG) == pid;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!gone) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            pid = -1;
        }
        if (!point.empty() && is_mount_point(point)) umount2(point.c_str(), MNT_DETACH);
        if (!point.empty()) rmdir(point.c_str());
    }
    ~mount() { stop(); }
};

// share_fs in `mode` over `backing`, at `at`.
inline bool mount_share(mount& m, const std::string& mode, const std::string& backing,
                        const std::string& at, const std::string& slow = "")
{
    std::vector<std::string> argv = {SHARE_FS_BIN, mode, backing, at};
    if (!slow.empty()) argv.push_back(slow);
    return m.start(argv, at);
}

// A free TCP port on the loopback address, as the kernel picks it.
inline int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

inline bool port_open(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

inline bool run_quietly(const std::vector<std::string>& argv)
{
    return child_run::run_tool(argv).exited(0);
}

// An sshd of the test's own on 127.0.0.1: a throwaway host key, a client
// key that only it accepts, everything in `dir`.
struct local_sshd {
    std::string dir, key;
    int port = -1;
    pid_t pid = -1;
    std::string why_not;

    bool start(const std::string& scratch_dir)
    {
        dir = scratch_dir;
        key = dir + "/client_key";
        const char* sshd = "/usr/sbin/sshd";
        if (access(sshd, X_OK) != 0 || access("/usr/bin/sshfs", X_OK) != 0) {
            why_not = "sshd or sshfs is not installed (scripts/install-deps installs them)";
            return false;
        }
        if (geteuid() != 0) {
            why_not = "sshd needs root here";
            return false;
        }
        if (!run_quietly(
                {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"}) ||
            !run_quietly({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}) ||
            !run_quietly({"cp", key + ".pub", dir + "/authorized_keys"})) {
            why_not = "ssh-keygen failed";
            return false;
        }
        // sshd wants its privilege separation directory.
        mkdir("/run/sshd", 0755);
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = free_port();
            if (port < 0) break;
            const std::string config = dir + "/sshd_config";
            std::ofstream c(config);
            c << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << dir
              << "/host_key\nAuthorizedKeysFile " << dir
              << "/authorized_keys\nPermitRootLogin prohibit-password\n"
                 "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                 "StrictModes no\nPidFile none\nSubsystem sftp internal-sftp\n";
            c.close();
            pid = child_run::start(server_options({sshd, "-D", "-e", "-f", config}, true)).pid;
            for (int i = 0; i < 250; ++i) {
                if (port_open(port)) return true;
                int status;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            stop();
        }
        why_not = "sshd could not be started on the loopback address";
        return false;
    }

    // sshfs of `remote` (a directory here) at `at`, through this sshd.
    bool mount_sshfs(mount& m, const std::string& remote, const std::string& at) const
    {
        const std::string ssh = "ssh -F /dev/null -i " + key +
                                " -o BatchMode=yes -o StrictHostKeyChecking=no"
                                " -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR";
        // No cache of names or attributes, as the other mount changes them.
        return m.start({"/usr/bin/sshfs", "-f", "root@127.0.0.1:" + remote, at, "-p",
                        std::to_string(port), "-o", "ssh_command=" + ssh, "-o",
                        "dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0"},
                       at);
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
            pid = -1;
        }
    }
    ~local_sshd() { stop(); }
};

} // namespace shares
