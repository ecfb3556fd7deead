// setup driven by a script: with standard input and output not a terminal
// the answers are read from standard input, lines for the questions and
// single bytes for the keys, and the texts go to standard output without
// escape codes.  The file a script writes is compared byte for byte; a
// script that ends before Q, or leaves with ESC, must leave no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct run_result {
    std::string out, err;
    int status = -1;  // waitpid status
    bool timed_out = false;

    bool exited(int code) const {
        return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    std::string describe() const {
        std::string s = timed_out ? "timed out; " : "";
        if (WIFEXITED(status))
            s += "exit " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            s += "signal " + std::to_string(WTERMSIG(status));
        return s + "\nstderr: " + err;
    }
};

// setup in `dir` with `input` on standard input (then its end) and both
// outputs read back.  The input goes into the pipe before the child starts,
// so it must fit the pipe's buffer.
run_result run_setup(const std::string& dir, const std::string& input,
                     const std::vector<std::string>& args = {},
                     const std::vector<std::string>& extra_env = {}) {
    run_result r;
    std::vector<std::string> argv_text{SETUP_BIN};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    if (!input.empty() &&
        write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        ADD_FAILURE() << "the input does not fit the pipe";
        return r;
    }
    close(in_pipe[1]);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return r;
    }
    if (pid == 0) {
        if (dup2(in_pipe[0], 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

struct scratch {
    std::string path;
    scratch() {
        char t[] = "/tmp/setup_plain.XXXXXX";
        if (mkdtemp(t)) path = t;
    }
    ~scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
};

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    ASSERT_TRUE(file.good()) << path;
}

// Everything under dir, so that no temporary file can hide.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// The first run up to the alias path: the name prompt's Enter, then the
// seven answers, one line each.
std::string first_answers(const std::vector<std::string>& seven) {
    std::string s = "\n";
    for (const auto& a : seven) s += a + "\n";
    return s;
}

const std::vector<std::string> alias_files = {"uucp/alias.in", "uucp/alias.out"};

TEST(PlainSession, ScriptedFirstRunWritesTheExpectedFile) {
    const std::string path_dir(79, 'p');  // with its backslash, as long as the field holds
    struct script {
        const char* what;
        std::vector<std::string> files;  // present before the run
        std::string input;
        std::string expected;
        std::vector<std::string> created;  // besides ALIAS.CFG
        std::vector<std::string> shown;    // texts the output must hold
    };
    const script scripts[] = {
        {"every answer; C creates the missing in-file",
         {"uucp/alias.out"},
         // After the path: C, then Enter for the warning, q, and a key.
         first_answers({"gap", "c:\\pcb\\node1", "Harbour Light BBS", "Ann Smith", "57600",
                        "harbour.example", "5"}) +
             "Uucp\nC\nq\n",
         crlf({"GAP", "C:\\PCB\\NODE1", "Harbour Light BBS", "Ann Smith", "57600", "",
               "harbour.example", "5", "UUCP\\"}),
         {"uucp/ALIAS.IN"},
         {"Cannot open file UUCP\\ALIAS.IN to see if it is valid",
          "\n                 A)   BBS Type          :=    GAP",
          "Creating ALIAS.CFG ... SUCCESS!\n", "\nALIAS ALIAS.CFG\n"}},
        {"empty answers stored empty",
         alias_files,
         first_answers({"", "", "", "", "", "", "10"}) + "uucp\n\nq\n",
         crlf({"", "", "", "", "", "", "", "10", "UUCP\\"}),
         {},
         {" Enter the SYSOP's name of .\n"}},
        {"refused counts, a path entered again, an item changed in the menu",
         alias_files,
         // R is one key: the next line is the path asked again.
         first_answers({"pcb", "", "B", "S", "0", "d", "11"}) + "abc\n-3\n  7\nnodir\nRuucp\n\nc" +
             "New Name\n" + "q\n",
         crlf({"PCB", "", "New Name", "S", "0", "", "d", "  7", "UUCP\\"}),
         {},
         {"\n11 is not between 1 and 10!!  Try again!", "\n0 is not between 1 and 10!!",
          "\n-3 is not between 1 and 10!!", "Cannot open file NODIR\\ALIAS.IN"}},
        {"answers longer than their fields are cut to them",
         {path_dir + "/alias.in", path_dir + "/alias.out"},
         first_answers({std::string(30, 't'), std::string(100, 'b'), std::string(100, 'n'),
                        std::string(100, 's'), std::string(20, '9'), std::string(100, 'd'),
                        "10" + std::string(10, 'x')}) +
             path_dir + "extra\n\nq\n",
         crlf({std::string(19, 'T'), std::string(80, 'B'), std::string(80, 'n'),
               std::string(80, 's'), std::string(10, '9'), "", std::string(80, 'd'), "10xx",
               std::string(79, 'P') + "\\"}),
         {},
         {}},
        {"input that ends after q: the file is written all the same",
         alias_files,
         first_answers({"gap", "", "", "", "", "", "3"}) + "uucp\n\nq",
         crlf({"GAP", "", "", "", "", "", "", "3", "UUCP\\"}),
         {},
         {"Press any key to exit"}},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(s.what);
        scratch d;
        for (const auto& f : s.files) write_file(d.file(f), "");
        auto before = listing(d.path);
        run_result r = run_setup(d.path, s.input);
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_EQ(read_file(d.file("ALIAS.CFG")), s.expected);
        auto after = before;
        after.push_back("ALIAS.CFG");
        after.insert(after.end(), s.created.begin(), s.created.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(listing(d.path), after);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "escape codes in plain output";
        EXPECT_NE(r.out.find("Door data file type -> "), std::string::npos) << r.out;
        for (const auto& text : s.shown)
            EXPECT_NE(r.out.find(text), std::string::npos) << "\"" << text << "\" not in\n"
                                                           << r.out;
    }
}

TEST(PlainSession, LoadedFileSavedBackInItsDosForm) {
    // Found under its own name though given in another case; LF ends become
    // CR LF, and the tenth line goes.
    scratch d;
    write_file(d.file("my.cfg"), "GAP\nC:\\PCB\nB\nS\n0\nkept\nd\n5\nUUCP\\\nextra\n");
    run_result r = run_setup(d.path, "Q\n", {"My.Cfg"});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(read_file(d.file("my.cfg")),
              crlf({"GAP", "C:\\PCB", "B", "S", "0", "kept", "d", "5", "UUCP\\"}));
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"my.cfg"});
    EXPECT_NE(r.out.find("  like this:  ALIAS MY.CFG 5"), std::string::npos) << r.out;
}

TEST(PlainSession, InputEndingBeforeQWritesNothing) {
    const std::string to_path = first_answers({"gap", "", "B", "S", "0", "d", "5"});
    struct cut {
        const char* where;
        std::string input;
        bool loaded;  // an existing alias.cfg, which must stay as it was
    };
    const cut cuts[] = {
        {"at the name prompt", "", false},
        {"at the first question", "\n", false},
        {"inside a line, before its newline", "\ngap\nc:\\pc", false},
        {"at the count asked again", first_answers({"gap", "", "B", "S", "0", "d", "abc"}), false},
        {"at the create-or-re-enter choice", to_path + "nodir\n", false},
        {"at the warning", to_path + "uucp\n", false},
        {"at the review menu", to_path + "uucp\n\n", false},
        {"at a question asked from the menu", to_path + "uucp\n\nc", false},
        {"at the menu of a loaded file", "", true},
        {"at a question from the menu of a loaded file", "aPCB", true},
    };
    const std::string old_file = "GAP\nC:\\PCB\nB\nS\n0\n\nd\n5\nUUCP\\\n";
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.where);
        scratch d;
        for (const auto& f : alias_files) write_file(d.file(f), "");
        if (c.loaded) write_file(d.file("alias.cfg"), old_file);
        auto before = listing(d.path);
        run_result r = run_setup(
            d.path, c.input,
            c.loaded ? std::vector<std::string>{"alias.cfg"} : std::vector<std::string>{});
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_EQ(listing(d.path), before);
        if (c.loaded) {
            EXPECT_EQ(read_file(d.file("alias.cfg")), old_file);
        }
        // One line that says so.
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(PlainSession, EscAtTheMenuLeavesWithoutWriting) {
    struct esc_case {
        const char* what;
        bool loaded;
        std::string input;
    };
    const esc_case cases[] = {
        {"first run", false, first_answers({"gap", "", "B", "S", "0", "d", "5"}) + "uucp\n\n\x1b"},
        {"loaded file, changed first", true, "aPCB\n\x1b"},
    };
    const std::string old_file = "GAP\nC:\\PCB\nB\nS\n0\n\nd\n5\nUUCP\\\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch d;
        for (const auto& f : alias_files) write_file(d.file(f), "");
        if (c.loaded) write_file(d.file("alias.cfg"), old_file);
        auto before = listing(d.path);
        run_result r = run_setup(
            d.path, c.input,
            c.loaded ? std::vector<std::string>{"alias.cfg"} : std::vector<std::string>{});
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_EQ(listing(d.path), before);
        if (c.loaded) {
            EXPECT_EQ(read_file(d.file("alias.cfg")), old_file);
        }
        const std::string abort_lines =
            "\nAborting without saving any changes to the file."
            "\nYou need to run the program again if you wanted to save it.";
        EXPECT_NE(r.out.find(abort_lines), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Creating"), std::string::npos) << r.out;
    }
}

}  // namespace
