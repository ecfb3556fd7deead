// A temporary file in a held directory, removed again unless the rename
// took it.
#pragma once
#include <string>

#include "unique_fd.h"

class temp_file {
public:
    explicit temp_file(int dir) : dir_(dir) {}
    ~temp_file() { remove(); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    // Made exclusively under a temp_name of `target`, mode 0600 until the
    // old mode is set; false with errno set.
    bool make(const std::string& target);
    int fd() const { return fd_.get(); }
    unique_fd& file() { return fd_; }
    const std::string& name() const { return name_; }
    // The rename took it: nothing left to remove.
    void taken() { name_.clear(); }
    // Closed and removed (errno kept).
    void remove();

private:
    int dir_;
    unique_fd fd_;
    std::string name_;
};
