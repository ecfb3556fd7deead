// A locale named by the environment that cannot be loaded, in plain use:
// the line that names it and how to make it goes to standard error at
// once, before any text of the run, and only where the locale is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_run.h"
#include "files.h"

namespace {

struct locale_case {
    const char* what;
    std::vector<std::string> env; // over the base environment, LANG dropped
    bool told;
};

TEST(PlainLocaleHint, ToldAtOnceWhereTheLocaleIsMissing)
{
    scratch_dir d("locale_hint");
    const std::string empty_dir = d.path + "/locale";
    ASSERT_EQ(mkdir(empty_dir.c_str(), 0755), 0);
    const std::string missing_in_locpath =
        "setup: LANG names the locale en_US.IBM437, which is not in LOCPATH (" + empty_dir +
        "), so setup uses the C locale (ASCII on the terminal); make it with: mkdir -p " +
        empty_dir + " && localedef -f IBM437 -i en_US " + empty_dir + "/en_US.IBM437\n";
    const locale_case cases[] = {
        {"a locale that loads", {"LANG=C.UTF-8"}, false},
        {"no locale named", {}, false},
        {"the C locale", {"LC_ALL=C"}, false},
        {"missing from LOCPATH", {"LANG=en_US.IBM437", "LOCPATH=" + empty_dir}, true},
        // LC_ALL comes first: a missing LANG below it is no reason.
        {"LC_ALL over a missing LANG",
         {"LC_ALL=C.UTF-8", "LANG=en_US.IBM437", "LOCPATH=" + empty_dir},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        child_run::options o;
        // Standard error into standard output, as 2>&1: the order shows.
        o.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SETUP_BIN};
        for (const auto& e : child_run::base_env())
            if (e.compare(0, 5, "LANG=") != 0) o.env.push_back(e);
        o.env.insert(o.env.end(), c.env.begin(), c.env.end());
        o.cwd = d.path;
        o.input = "\x1b"; // ends at the name prompt: input ended, nothing written
        child_run::result r = child_run::run(o);
        ASSERT_TRUE(r.run_error.empty()) << r.run_error;
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_EQ(r.out.compare(0, missing_in_locpath.size(), missing_in_locpath) == 0, c.told)
            << r.out;
        EXPECT_EQ(r.out.find("LOCPATH") != std::string::npos, c.told) << r.out;
    }
}

} // namespace
