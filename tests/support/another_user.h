// Another user, for the tests in which permission bits must hold (root
// ignores them) or a file must be someone else's: a test run as root runs
// its child as user 65534 (nobody).  Root cannot everywhere: a user
// namespace that maps root alone (`unshare -r`, a rootless container) has
// no such user, and setuid fails there.  Nothing here needs gtest but
// SKIP_WITHOUT_OTHER_USER, so a forked helper may use the rest.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace another_user {

constexpr uid_t uid = 65534;
constexpr gid_t gid = 65534;

// In a child: gives up root for the user, groups first.
inline bool become()
{
    return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

// Whether the user can run `program` where it is: a build under a home
// kept closed (/root is 0700 on a fresh Debian machine) is out of its reach.
inline bool reaches(const std::string& program)
{
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(become() && access(program.c_str(), X_OK) == 0 ? 0 : 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where the user runs each program (the program itself, or a copy in a
// directory of /tmp open to it), settled once; the copies go when the
// tests end.
struct program_copies {
    std::mutex lock;
    std::string dir;
    std::map<std::string, std::string> path; // program -> where the user runs it
    ~program_copies()
    {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Copies `program` to `copy`, open to every user, and gives the path to
// run ("" where it fails).  Under emulation the program is the script of
// tests/CMakeLists.txt that hands the build's binary to the emulator (exec
// 'EMULATOR' ... 'BINARY' "$@"): the binary is copied to `copy`, and the
// script to `copy`-emulated, naming that copy.
inline std::string copy_program(const std::string& program, const std::string& copy)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto copy_open = [&ec](const std::string& from, const std::string& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        return !ec && chmod(to.c_str(), 0755) == 0;
    };
    if (!UNDER_EMULATION) return copy_open(program, copy) ? copy : "";
    std::ifstream in(program);
    std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t end = script.rfind("' \"$@\"");
    const std::size_t begin = end == std::string::npos ? end : script.rfind('\'', end - 1);
    if (begin == std::string::npos) return "";
    const std::string binary = script.substr(begin + 1, end - begin - 1);
    if (!copy_open(binary, copy)) return "";
    script.replace(begin + 1, end - begin - 1, copy);
    const std::string run = copy + "-emulated";
    std::ofstream out(run, std::ios::trunc);
    out << script;
    out.close();
    return out && chmod(run.c_str(), 0755) == 0 ? run : "";
}

// `program` where the user can run it: the program itself where the user
// reaches it, else a copy, as scripts/test-unprivileged copies the tree.
inline std::string reachable(const std::string& program)
{
    static program_copies copies;
    if (geteuid() != 0) return program;
    std::lock_guard<std::mutex> hold(copies.lock);
    auto known = copies.path.find(program);
    if (known != copies.path.end()) return known->second;
    std::string& settled = copies.path[program];
    settled = program;
    if (reaches(program)) return settled;
    if (copies.dir.empty()) {
        std::string t = "/tmp/another_user.XXXXXX";
        if (!mkdtemp(&t[0])) return settled;
        copies.dir = t;
        if (chmod(t.c_str(), 0755) != 0) return settled;
    }
    const std::string copy = copies.dir + "/" + program.substr(program.rfind('/') + 1);
    const std::string run = copy_program(program, copy);
    if (!run.empty()) settled = run;
    return settled;
}

// Tried once, in a child that becomes the user and ends at once.  Under
// emulation the user must reach the programs' copies too (and the
// emulator).
inline bool root_can_become()
{
    static const bool can = [] {
        if (geteuid() != 0) return false;
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) _exit(become() ? 0 : 1);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return false;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
#if UNDER_EMULATION
#ifdef SETUP_BIN
        if (!reaches(reachable(SETUP_BIN))) return false;
#endif
#ifdef NODEFIX_BIN
        if (!reaches(reachable(NODEFIX_BIN))) return false;
#endif
#endif
        return true;
    }();
    return can;
}

// Root that cannot become the user: a test that needs the permission bits
// to hold, or a file of the user's, has neither here.
inline bool root_without_it()
{
    return geteuid() == 0 && !root_can_become();
}

constexpr const char* no_user_reason =
    UNDER_EMULATION ? "root here cannot run the programs as user 65534 (a user namespace "
                      "without it, or an emulator closed to it)"
                    : "root here cannot become user 65534 (a user namespace without it)";

// Why a test that gives files to the user and runs the programs as it
// cannot run here; empty where it can.
inline std::string why_not()
{
    if (geteuid() != 0) return "needs root, to give files to user 65534 and run the programs as it";
    if (!root_can_become()) return no_user_reason;
    return "";
}

// The command that runs `program` as the user, for a test run as root.
inline std::vector<std::string> setpriv_command(const std::string& program)
{
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
            reachable(program)};
}

// Runs `body` in a forked child and returns its exit status, or -1 when it
// did not exit normally.  With `unprivileged`, a child of root first becomes
// the user (status 120 where it cannot), so that permission bits hold for
// it.  The child ends with _exit: no gtest code runs there.
inline int run_in_child(const std::function<int()>& body, bool unprivileged)
{
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unprivileged && geteuid() == 0 && !become()) _exit(120);
        _exit(body());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where a child of run_in_child(..., true) will be able to work: owned by
// the user it becomes.  False when it cannot be handed over.
inline bool hand_to(const std::string& path)
{
    return !root_can_become() || chown(path.c_str(), uid, gid) == 0;
}

} // namespace another_user

// First in a test that needs run_in_child(..., true) to be held by the
// permission bits, or a file of that user's.
#define SKIP_WITHOUT_OTHER_USER()                                                                  \
    if (!another_user::root_without_it()) {                                                        \
    } else                                                                                         \
        GTEST_SKIP() << another_user::no_user_reason
