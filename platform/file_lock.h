// An exclusive advisory lock on the directory that holds a configuration
// file, so that two programs' read-modify-write cycles on it never overlap.
// Locking the directory rather than the file means the lock survives the
// rename of an atomic save and leaves no lock file behind; it needs only
// read access to the directory.
#pragma once
#include <string>

class dir_lock {
public:
    dir_lock() = default;
    ~dir_lock();
    dir_lock(dir_lock&& other) noexcept;
    dir_lock& operator=(dir_lock&& other) noexcept;
    dir_lock(const dir_lock&) = delete;
    dir_lock& operator=(const dir_lock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Gives the lock up early; the destructor does the same.
    void release();

private:
    friend bool lock_config_dir(const std::string&, dir_lock&, std::string&);
    int fd_ = -1;
};

// host_path: the configuration file's host path (after DOS name lookup and
// link resolution); the lock is taken on the directory that holds it.
// Waits up to about 10 s.  On failure returns false and sets `error` to a
// plain sentence: "another program holds the lock on DIR; try again later",
// or "cannot lock DIR: REASON" with strerror's text; DIR is named from
// the root even where `host_path` is relative.  A lock already held
// by `lock` is released first.
bool lock_config_dir(const std::string& host_path, dir_lock& lock, std::string& error);
