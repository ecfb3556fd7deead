// setup and nodefix at work on a share from several nodes, each node a
// mount of one tree: the rounds of saves (save_rounds.h) spread over the
// nodes, and what a share may leave beside the file.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "files.h"
#include "save_rounds.h"
#include "share_mount.h"

namespace share_runs {

using namespace save_rounds;

// The entries a save may leave beside the file: nothing but empty files
// (the lock file), no temporary copy.
inline void expect_only_the_file_and_empty_files(const std::string& backing,
                                                 const std::string& file_name = "alias.cfg")
{
    for (const auto& name : entries(backing)) {
        if (name == file_name) continue;
        struct stat st;
        ASSERT_EQ(stat((backing + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_size, 0) << name << " left beside the file";
    }
}

} // namespace share_runs
