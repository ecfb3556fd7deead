// The save on a terminal while another program holds the lock, with
// "Creating ALIAS.CFG ..." on the screen meanwhile: Ctrl-C, Ctrl-\ and the
// ending signals typed or sent during the wait end the run at once, the
// file untouched and the terminal given back; any other key typed
// meanwhile is kept, and counts as the key after the save.  nodefix on a
// terminal ends at Ctrl-C during its wait too.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "files.h"
#include "lock_file.h"
#include "pty_screen.h"
#include "setup_run.h"
#include "screen_pictures.h"

namespace {

using setup_run::ended_by_signal;
using setup_run::exited_with;
using setup_run::status_text;
using setup_run::wait_ms;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string old_bytes =
    crlf({"GAP", "C:\\PCB", "Old BBS", "Jane", "0", "kept", "bbs.example", "5", "UUCP\\"});
const std::string changed_bytes =
    crlf({"GAP", "C:\\PCB", "New BBS", "Jane", "0", "kept", "bbs.example", "5", "UUCP\\"});

bool modes_given_back(const pty_screen& s)
{
    const termios t = s.slave_modes();
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

TEST(LockWait, EndsAtOnceAndKeysTypedMeanwhileAreKept)
{
    struct wait_case {
        const char* what;
        std::string typed; // during the wait, else
        int sent;          // a signal sent then
        int ended_by;      // 0: the save goes on once the lock is free
    };
    const wait_case cases[] = {
        {"Ctrl-C typed", "\x03", 0, SIGINT},
        {"Ctrl-\\ typed", "\x1c", 0, SIGQUIT},
        {"Ctrl-C after other keys", "ab\x03", 0, SIGINT},
        {"SIGTERM", "", SIGTERM, SIGTERM},
        {"SIGHUP", "", SIGHUP, SIGHUP},
        {"another key: the one after the save", "x", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        write_file(d.file("alias.cfg"), old_bytes);
        pty_screen s(setup_run::setup_options(d.path, {"alias.cfg"}));
        ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, wait_ms))
            << s.screen_dump();
        s.send("c");
        ASSERT_TRUE(s.wait_for_text_anywhere("Enter the name of your BBS -> ", wait_ms))
            << s.screen_dump();
        s.send("New BBS\r");
        ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, wait_ms))
            << s.screen_dump();
        lock_file::held lock(d.path, "alias.cfg");
        ASSERT_GE(lock.fd, 0);
        s.send("q");
        // What it waits in is on the screen meanwhile.
        ASSERT_TRUE(s.wait_for_text_anywhere(pictures::creating("ALIAS.CFG"), wait_ms))
            << s.screen_dump();
        ASSERT_EQ(s.wait_exit(0), -1) << "did not wait for the lock";
        const auto began = steady_clock::now();
        if (!c.typed.empty()) s.send(c.typed);
        if (c.sent) s.kill_child(c.sent);
        if (c.ended_by) {
            int st = s.wait_exit(wait_ms);
            EXPECT_LT(steady_clock::now() - began, milliseconds(1500)) << "did not end at once";
            EXPECT_TRUE(ended_by_signal(st, c.ended_by)) << status_text(st);
            EXPECT_EQ(read_file(d.file("alias.cfg")), old_bytes);
        } else {
            std::this_thread::sleep_for(milliseconds(500));
            EXPECT_EQ(s.wait_exit(0), -1) << "a key ended the wait";
            lock.release();
            // No further key: the one typed during the wait ends the run.
            int st = s.wait_exit(wait_ms);
            EXPECT_TRUE(exited_with(st, 0)) << status_text(st);
            EXPECT_NE(s.output_bytes().find("SUCCESS!"), std::string::npos) << s.screen_dump();
            EXPECT_EQ(read_file(d.file("alias.cfg")), changed_bytes);
        }
        EXPECT_TRUE(modes_given_back(s));
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

TEST(LockWait, NodefixEndsAtCtrlC)
{
    scratch_dir d;
    write_file(d.file("alias.cfg"), old_bytes);
    lock_file::held lock(d.path, "alias.cfg");
    ASSERT_GE(lock.fd, 0);
    pty_options o;
    o.argv = {NODEFIX_BIN};
    o.cwd = d.path;
    o.env = {{"PCBDRIVE", "D:"}, {"PCBDIR", "\\NODE7"}};
    pty_screen s(o);
    // The progress text comes just before the wait.
    ASSERT_TRUE(s.wait_for_text_anywhere("Changing line 2 of alias.cfg", wait_ms))
        << s.screen_dump();
    ASSERT_EQ(s.wait_exit(0), -1) << "did not wait for the lock";
    const auto began = steady_clock::now();
    s.send("\x03");
    int st = s.wait_exit(wait_ms);
    EXPECT_LT(steady_clock::now() - began, milliseconds(1500)) << "did not end at once";
    EXPECT_TRUE(ended_by_signal(st, SIGINT)) << status_text(st);
    EXPECT_EQ(read_file(d.file("alias.cfg")), old_bytes);
    EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
}

} // namespace
