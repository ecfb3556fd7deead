// Rounds of many saves at once, on one directory or on several nodes'
// mounts of one tree: in each, one setup for each field (each writes its
// own value, named by the round) and a few nodefix runs start together,
// while a door reads the file again and again, so that the file after the
// round tells whose change was kept and whose lost.  The lock tests run
// them on a local directory, the share tests on each kind of share.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "files.h"

namespace save_rounds {

struct field {
    char letter; // the review menu's letter
    int line;    // the file's line it sets
    std::string value(int round) const
    {
        return std::string(line == 1 ? "T" : "v") + std::to_string(line) + "R" +
               std::to_string(round);
    }
};
const field fields[] = {{'a', 1}, {'c', 3}, {'d', 4}, {'e', 5}, {'i', 7}};
const int nodefix_runs = 3;

const std::vector<std::string> base_lines = {
    "GAP",  "C:\\OLD",         "Corvane BBS", "Jane Sysop",     "38400",
    "kept", "bbs.example.org", "5",           "C:\\PCB\\UUCP\\"};

// The lines of a whole save, or fewer than nine where it is not one.
inline std::vector<std::string> lines_of(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t at = 0, end;
    while ((end = bytes.find("\r\n", at)) != std::string::npos) {
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    if (at != bytes.size()) lines.clear();
    return lines;
}

inline child_run::options nodefix_options(const std::string& dir, const std::string& pcbdir)
{
    child_run::options o;
    o.argv = {NODEFIX_BIN};
    o.env = child_run::base_env();
    o.env.push_back("PCBDRIVE=D:");
    o.env.push_back("PCBDIR=" + pcbdir);
    o.cwd = dir;
    o.timeout_ms = 60000;
    return o;
}

inline child_run::options setup_options(const std::string& dir, const std::string& name,
                                        const std::string& input)
{
    child_run::options o;
    o.argv = {SETUP_BIN, name};
    o.env = child_run::base_env();
    o.cwd = dir;
    o.input = input;
    o.timeout_ms = 60000;
    return o;
}

// A save in `dir`: setup saving `name` with a changed field, or nodefix
// setting line 2 to D:\NODE9.
inline child_run::options save_run(bool setup, const std::string& dir, const std::string& name)
{
    return setup ? setup_options(dir, name, child_run::save_keys())
                 : nodefix_options(dir, "\\NODE9");
}

// The door's read: open, read to the end, close, as a door would.
inline bool door_read(const std::string& path, std::string& bytes)
{
    bytes.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return n == 0;
}

struct figures {
    int runs = 0, failed_runs = 0, lost = 0, reads = 0, refused = 0, torn = 0;
    int runs_that_said_no_lock = 0;
    std::string first_refusal;
};

// How the runs of a share are judged.
struct rules {
    bool locking = true;        // the lock holds there: no change may be lost
    bool as_other_user = false; // the runs are another_user's
    // The share may fail a run (counted, not failed): a change is then
    // lost only where the run that made it succeeded.
    bool runs_may_fail = false;
    // Each round leaves nothing beside the file but lock files: no
    // temporary copy.
    bool only_the_file_left = false;
};

// Rounds of saves and nodefix runs at once, alternating between the
// nodes' directories; the door reads on every node meanwhile.  Where the
// share locks, each round must keep every change; where it does not, the
// runs must say that they go on without the lock.
inline void run_rounds(const std::vector<std::string>& nodes, const std::string& backing_file,
                       int rounds, const rules& how, figures& f)
{
    const std::string file_name = backing_file.substr(backing_file.rfind('/') + 1);
    std::vector<std::string> expected = base_lines;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::set<std::string>> allowed(9);
        for (std::size_t i = 0; i < 9; ++i) allowed[i].insert(expected[i]);
        for (const auto& fl : fields) allowed[fl.line - 1].insert(fl.value(round));
        std::set<std::string> drop_paths;
        for (int n = 0; n < nodefix_runs; ++n) {
            const std::string path = "D:\\N" + std::to_string(round) + "_" + std::to_string(n);
            drop_paths.insert(path);
            allowed[1].insert(path);
        }

        // Every child is started from this thread before any other runs.
        std::vector<child_run::running> children;
        std::size_t next_node = static_cast<std::size_t>(round);
        auto as_asked = [&](child_run::options o) {
            o.as_other_user = how.as_other_user;
            return o;
        };
        // Half the sysops name the file as DOS does: the same file, the same lock.
        for (const auto& fl : fields)
            children.push_back(child_run::start(as_asked(setup_options(
                nodes[next_node++ % nodes.size()], fl.line % 2 ? "ALIAS.CFG" : "alias.cfg",
                std::string(1, fl.letter) + fl.value(round) + "\nQ\n"))));
        for (int n = 0; n < nodefix_runs; ++n)
            children.push_back(child_run::start(as_asked(
                nodefix_options(nodes[next_node++ % nodes.size()],
                                "\\N" + std::to_string(round) + "_" + std::to_string(n)))));

        std::atomic<bool> done{false};
        std::thread door([&] {
            std::size_t node = 0;
            while (!done) {
                const std::string path = nodes[node++ % nodes.size()] + "/" + file_name;
                std::string bytes;
                ++f.reads;
                if (!door_read(path, bytes)) {
                    if (f.refused++ == 0) f.first_refusal = path + ": " + std::strerror(errno);
                    continue;
                }
                std::vector<std::string> lines = lines_of(bytes);
                bool whole = lines.size() == 9;
                for (std::size_t i = 0; whole && i < 9; ++i) whole = allowed[i].count(lines[i]);
                if (!whole) ++f.torn;
            }
        });
        std::vector<child_run::result> results(children.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < children.size(); ++i)
            threads.emplace_back([&, i] { results[i] = child_run::finish(children[i]); });
        for (auto& t : threads) t.join();
        done = true;
        door.join();

        for (std::size_t i = 0; i < results.size(); ++i) {
            const child_run::result& r = results[i];
            ++f.runs;
            if (!r.exited(0)) {
                ++f.failed_runs;
                if (!how.runs_may_fail) ADD_FAILURE() << "round " << round << ": " << r.describe();
            }
            // One line that names the directory and the reason.
            const std::string dir = nodes[(static_cast<std::size_t>(round) + i) % nodes.size()];
            const std::size_t said = r.err.find(std::strerror(ENOLCK));
            if (said != std::string::npos) {
                const std::size_t line_start = r.err.rfind('\n', said);
                const std::string line =
                    r.err.substr(line_start == std::string::npos ? 0 : line_start + 1,
                                 r.err.find('\n', said) -
                                     (line_start == std::string::npos ? 0 : line_start + 1));
                if (line.find(dir) != std::string::npos) ++f.runs_that_said_no_lock;
            }
            if (how.locking) {
                EXPECT_EQ(said, std::string::npos) << "round " << round << ": " << r.err;
            }
        }
        const std::vector<std::string> lines = lines_of(read_file(backing_file));
        ASSERT_EQ(lines.size(), 9u) << "round " << round << ": not a whole save";
        // The runs in the order started: a setup for each field, then nodefix.
        bool a_nodefix_saved = false;
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results[i].exited(0)) continue;
            if (i < std::size(fields)) {
                if (lines[fields[i].line - 1] != fields[i].value(round)) ++f.lost;
            } else {
                a_nodefix_saved = true;
            }
        }
        if (a_nodefix_saved && drop_paths.count(lines[1]) == 0) ++f.lost;
        for (std::size_t i = 0; i < 9; ++i)
            EXPECT_EQ(allowed[i].count(lines[i]), 1u) << "round " << round << ", line " << i + 1;
        if (how.only_the_file_left) {
            const std::string dir = backing_file.substr(0, backing_file.rfind('/'));
            ASSERT_EQ(entries(dir), std::vector<std::string>{file_name}) << "round " << round;
        }
        expected = lines;
    }
}

inline void print_figures(const char* what, int rounds, int nodes, const figures& f)
{
    std::printf("[ %s ] %d rounds of %d runs at once on %d node(s): %d runs, %d failed, "
                "%d said they had no lock; %d changes lost; the door read the file %d times, "
                "%d refused, %d not a whole save\n",
                what, rounds, static_cast<int>(std::size(fields)) + nodefix_runs, nodes, f.runs,
                f.failed_runs, f.runs_that_said_no_lock, f.lost, f.reads, f.refused, f.torn);
}

} // namespace save_rounds
