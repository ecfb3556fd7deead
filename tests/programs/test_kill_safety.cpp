// The save and nodefix killed with SIGKILL at many moments of their run:
// afterwards the file is always either the old one or the new one, whole.
// A killed run may leave its temporary file (".NAME.XXXXXX"), never in the
// file's place; the count is reported.  The delays come from a fixed seed
// and spread from 0 to a little past a run's usual length, measured first.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <random>

#include "files.h"
#include "child_run.h"

extern char** environ;

namespace {

using namespace child_run;

struct kill_target {
    const char* name;
    std::vector<std::string> argv, env;
    std::string file_name, old_bytes, new_bytes, input;
};

kill_target setup_target()
{
    // The file has LF ends; the save writes CR LF, so old and new differ.
    return {"setup",      {SETUP_BIN, "ALIAS.CFG"}, base_env(), "ALIAS.CFG",
            old_config(), crlf(old_config()),       save_keys()};
}

kill_target nodefix_target()
{
    std::vector<std::string> env = base_env();
    env.push_back("PCBDRIVE=D:");
    env.push_back("PCBDIR=\\NODE7");
    const std::string old = crlf(old_config());
    std::string updated = old;
    updated.replace(updated.find("C:\\OLD"), 6, "D:\\NODE7");
    return {"nodefix", {NODEFIX_BIN}, env, "alias.cfg", old, updated, ""};
}

double now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Starts the program in `dir` with its input in a pipe and its output
// thrown away; returns its pid.
pid_t start(const kill_target& t, const std::string& dir)
{
    child_run::options o;
    o.argv = t.argv;
    o.env = t.env;
    o.cwd = dir;
    o.input = t.input;
    o.output_path = o.error_path = "/dev/null";
    return child_run::start(o).pid;
}

int reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The median length of a whole run, in milliseconds.
double usual_run_ms(const kill_target& t, const std::string& dir)
{
    std::vector<double> lengths;
    for (int i = 0; i < 9; ++i) {
        write_file(dir + "/" + t.file_name, t.old_bytes);
        const double begin = now_ms();
        pid_t pid = start(t, dir);
        if (pid < 0) return -1;
        const int status = reap(pid);
        lengths.push_back(now_ms() - begin);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            read_file(dir + "/" + t.file_name) != t.new_bytes)
            return -1;
    }
    std::sort(lengths.begin(), lengths.end());
    return lengths[lengths.size() / 2];
}

class KillSafety : public testing::TestWithParam<kill_target (*)()> {};

TEST_P(KillSafety, FileIsAlwaysTheOldOneOrTheNewOne)
{
    const kill_target t = GetParam()();
    scratch_dir dir("kill_safety");
    const std::string file = dir.file(t.file_name);
    const double usual = usual_run_ms(t, dir.path);
    ASSERT_GT(usual, 0) << "a normal run of " << t.name << " did not give the new file";

    constexpr int runs = 300;
    std::mt19937 random(20240607);
    std::uniform_real_distribution<double> delay_ms(0.0, usual * 1.5);
    int old_count = 0, new_count = 0, other = 0, finished = 0, temps_left = 0;
    for (int i = 0; i < runs; ++i) {
        write_file(file, t.old_bytes);
        const double delay = delay_ms(random);
        const double begin = now_ms();
        pid_t pid = start(t, dir.path);
        ASSERT_GT(pid, 0);
        const double until = begin + delay;
        struct timespec at;
        at.tv_sec = static_cast<time_t>(until / 1e3);
        at.tv_nsec = static_cast<long>((until - at.tv_sec * 1e3) * 1e6);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        kill(pid, SIGKILL);
        const int status = reap(pid);
        if (WIFEXITED(status)) ++finished;

        const std::string now = read_file(file);
        if (now == t.old_bytes) {
            ++old_count;
        } else if (now == t.new_bytes) {
            ++new_count;
        } else {
            ++other;
            ADD_FAILURE() << "run " << i << " killed after " << delay << " ms left " << now.size()
                          << " bytes: " << testing::PrintToString(now);
        }
        for (const std::string& name : entries(dir.path)) {
            if (name == t.file_name) continue;
            const std::string prefix = "." + t.file_name + ".";
            EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << "stray file " << name;
            ++temps_left;
            unlink(dir.file(name).c_str());
        }
    }
    std::printf("[ kills ] %s: %d runs (usual run %.2f ms, kills up to %.2f ms): "
                "%d old, %d new, %d other; %d ended before the kill; "
                "%d temporary files left\n",
                t.name, runs, usual, usual * 1.5, old_count, new_count, other, finished,
                temps_left);
    EXPECT_EQ(other, 0);
    // The spread must have hit both sides of the rename to prove anything.
    EXPECT_GT(old_count, 0);
    EXPECT_GT(new_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, KillSafety, testing::Values(&setup_target, &nodefix_target),
                         [](const testing::TestParamInfo<kill_target (*)()>& info) {
                             return std::string(info.param().name);
                         });

} // namespace
