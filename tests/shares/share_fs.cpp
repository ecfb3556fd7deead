// A file system for the tests of the programs on network shares: it passes
// a backing directory through and applies, for the mode chosen at mount,
// the rules of locking and naming that a share's client gives its users.
//
//   share_fs nfs|smb|nolock|nfs4 BACKING MOUNTPOINT
//
//   nfs     Locks go to this file system, which sets them on the backing
//           files, so that two mounts of one tree (two machines) see each
//           other's.  flock is a byte-range lock on the whole file, so an
//           exclusive one needs a descriptor open for writing (EBADF).
//   smb     Locks as for nfs, but mandatory: while a range is locked, reads
//           and writes of it through any other open file fail with EACCES.
//           Names are matched without regard to case (ASCII).
//   nolock  Every lock fails with ENOLCK.
//   nfs4    As nfs, and every file lists the attribute system.nfs4_acl,
//           which no file takes back (EOPNOTSUPP), as on an NFSv4 share
//           whose server keeps no ACLs that a client sets.
//
// In the other modes there are no extended attributes at all.
//
// A fourth argument "slow=NAME:MS" keeps every open for writing of a file
// named NAME, and every lock set through an open file of it, waiting MS
// milliseconds before the answer: what an NFS client's call meets while
// the server recalls a delegation from a machine that stopped, or waits
// for a dead node's lock to go.  "slow=CALL@NAME:MS" keeps only one kind
// of call waiting: "statfs" (the file system's, whatever NAME), "flush"
// (each close of an open file of NAME), "setlk" (its locks only).
//
// Every read and write goes to the backing file (direct I/O) and nothing
// is cached, so each mount sees the other's changes at once.
//
// A lock belongs to the open file it was set through: it is set on that
// open file's own descriptor of the backing file as an open file
// description lock, so the backing file system keeps the locks of both
// mounts and closing the open file (release) drops them.  A process-owned
// lock (plain F_SETLK) is also dropped when its owner closes any
// descriptor of the file (flush), as POSIX has it.
//
// "mounted" and a line end go to standard output once the mount stands;
// SIGTERM, SIGINT or SIGHUP unmounts and ends the program.
#define FUSE_USE_VERSION 312

#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

enum class share_mode { nfs, smb, nolock, nfs4 };

share_mode mode = share_mode::nfs;

// "slow=NAME:MS": the file whose opens for writing and locks wait;
// "slow=CALL@NAME:MS", only the one kind of call.
enum class slow_kind { open_and_lock, statfs, flush, setlk };
slow_kind slow_calls = slow_kind::open_and_lock;
std::string slow_name;
int slow_ms = 0;

struct node {
    int fd = -1; // O_PATH descriptor of the backing file or directory
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t lookups = 0;
};

struct open_file {
    int fd = -1;
    int flags = 0; // as opened (lock requests do not carry them)
    std::mutex owners_mutex;
    std::set<uint64_t> owners; // lock owners that set a lock through it
};

std::mutex nodes_mutex;
std::map<std::pair<dev_t, ino_t>, node*> nodes;
node root_node;

node* node_of(fuse_ino_t ino)
{
    return ino == FUSE_ROOT_ID ? &root_node : reinterpret_cast<node*>(ino);
}

open_file* file_of(const fuse_file_info* fi)
{
    return reinterpret_cast<open_file*>(fi->fh);
}

// The backing name that `name` stands for in directory dir_fd: on smb an
// existing entry that differs from it only in case, else the name itself.
std::string backing_name(int dir_fd, const char* name)
{
    if (mode != share_mode::smb) return name;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return name;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return name;
    }
    std::string found = name;
    while (struct dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, name) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string proc_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

const double no_cache = 0.0;

// Looks name up in parent and fills e, taking a lookup of the node.
int do_lookup(fuse_ino_t parent, const char* name, fuse_entry_param* e)
{
    std::memset(e, 0, sizeof *e);
    e->attr_timeout = no_cache;
    e->entry_timeout = no_cache;
    const int dir_fd = node_of(parent)->fd;
    const std::string real = backing_name(dir_fd, name);
    int fd = openat(dir_fd, real.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    if (fstatat(fd, "", &e->attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    std::lock_guard<std::mutex> hold(nodes_mutex);
    auto key = std::make_pair(e->attr.st_dev, e->attr.st_ino);
    node* n;
    auto it = nodes.find(key);
    if (it != nodes.end()) {
        n = it->second;
        close(fd);
    } else if (key == std::make_pair(root_node.dev, root_node.ino)) {
        n = &root_node;
        close(fd);
    } else {
        n = new node;
        n->fd = fd;
        n->dev = key.first;
        n->ino = key.second;
        nodes[key] = n;
    }
    ++n->lookups;
    e->ino = n == &root_node ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(n);
    return 0;
}

void reply_entry(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    fuse_entry_param e;
    int err = do_lookup(parent, name, &e);
    if (err)
        fuse_reply_err(req, err);
    else
        fuse_reply_entry(req, &e);
}

void forget_one(fuse_ino_t ino, uint64_t count)
{
    node* n = node_of(ino);
    if (n == &root_node) return;
    std::lock_guard<std::mutex> hold(nodes_mutex);
    if (n->lookups > count) {
        n->lookups -= count;
        return;
    }
    nodes.erase(std::make_pair(n->dev, n->ino));
    close(n->fd);
    delete n;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    reply_entry(req, parent, name);
}

void op_forget(fuse_req_t req, fuse_ino_t ino, uint64_t count)
{
    forget_one(ino, count);
    fuse_reply_none(req);
}

void op_forget_multi(fuse_req_t req, size_t count, fuse_forget_data* forgets)
{
    for (size_t i = 0; i < count; ++i) forget_one(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    struct stat st;
    if (fstatat(node_of(ino)->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_attr(req, &st, no_cache);
}

void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid, fuse_file_info* fi)
{
    const int fd = node_of(ino)->fd;
    const std::string path = proc_path(fd);
    int rc = 0;
    if (valid & FUSE_SET_ATTR_MODE)
        rc = fi ? fchmod(file_of(fi)->fd, attr->st_mode) : chmod(path.c_str(), attr->st_mode);
    if (rc == 0 && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
        uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr->st_uid : static_cast<uid_t>(-1);
        gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr->st_gid : static_cast<gid_t>(-1);
        rc = fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    }
    if (rc == 0 && (valid & FUSE_SET_ATTR_SIZE))
        rc = fi ? ftruncate(file_of(fi)->fd, attr->st_size) : truncate(path.c_str(), attr->st_size);
    if (rc == 0 && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (valid & FUSE_SET_ATTR_ATIME_NOW)
            times[0].tv_nsec = UTIME_NOW;
        else if (valid & FUSE_SET_ATTR_ATIME)
            times[0] = attr->st_atim;
        if (valid & FUSE_SET_ATTR_MTIME_NOW)
            times[1].tv_nsec = UTIME_NOW;
        else if (valid & FUSE_SET_ATTR_MTIME)
            times[1] = attr->st_mtim;
        rc = fi ? futimens(file_of(fi)->fd, times) : utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    if (rc != 0)
        fuse_reply_err(req, errno);
    else
        op_getattr(req, ino, fi);
}

void op_readlink(fuse_req_t req, fuse_ino_t ino)
{
    char buffer[PATH_MAX + 1];
    ssize_t n = readlinkat(node_of(ino)->fd, "", buffer, sizeof buffer - 1);
    if (n < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    buffer[n] = '\0';
    fuse_reply_readlink(req, buffer);
}

// On smb a new name may not stand beside one that differs only in case.
bool taken_in_other_case(int dir_fd, const char* name)
{
    return mode == share_mode::smb && backing_name(dir_fd, name) != name;
}

void op_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t m)
{
    const int dir_fd = node_of(parent)->fd;
    if (taken_in_other_case(dir_fd, name))
        fuse_reply_err(req, EEXIST);
    else if (mkdirat(dir_fd, name, m) != 0)
        fuse_reply_err(req, errno);
    else
        reply_entry(req, parent, name);
}

void op_symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name)
{
    const int dir_fd = node_of(parent)->fd;
    if (taken_in_other_case(dir_fd, name))
        fuse_reply_err(req, EEXIST);
    else if (symlinkat(target, dir_fd, name) != 0)
        fuse_reply_err(req, errno);
    else
        reply_entry(req, parent, name);
}

void op_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name)
{
    const int dir_fd = node_of(parent)->fd;
    if (taken_in_other_case(dir_fd, name)) {
        fuse_reply_err(req, EEXIST);
        return;
    }
    if (linkat(AT_FDCWD, proc_path(node_of(ino)->fd).c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) != 0)
        fuse_reply_err(req, errno);
    else
        reply_entry(req, parent, name);
}

void op_unlink(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    const int dir_fd = node_of(parent)->fd;
    fuse_reply_err(req, unlinkat(dir_fd, backing_name(dir_fd, name).c_str(), 0) ? errno : 0);
}

void op_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    const int dir_fd = node_of(parent)->fd;
    fuse_reply_err(req,
                   unlinkat(dir_fd, backing_name(dir_fd, name).c_str(), AT_REMOVEDIR) ? errno : 0);
}

void op_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
               const char* new_name, unsigned int flags)
{
    // As NFS's and SMB's clients: no exchange, no whiteout.
    if (flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const int from_fd = node_of(parent)->fd, to_fd = node_of(new_parent)->fd;
    const std::string from = backing_name(from_fd, name);
    // On smb a name that differs only in case replaces the entry it matches.
    const std::string to = backing_name(to_fd, new_name);
    int rc = renameat2(from_fd, from.c_str(), to_fd, to.c_str(), flags);
    fuse_reply_err(req, rc ? errno : 0);
}

// The open file's flags for the backing file: the same access, no creation.
int backing_flags(int flags)
{
    return (flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW)) | O_CLOEXEC;
}

void reply_open(fuse_req_t req, int fd, fuse_file_info* fi, const fuse_entry_param* e)
{
    auto* f = new open_file;
    f->fd = fd;
    f->flags = fi->flags;
    fi->fh = reinterpret_cast<uint64_t>(f);
    fi->direct_io = 1;
    fi->keep_cache = 0;
    if (e)
        fuse_reply_create(req, e, fi);
    else
        fuse_reply_open(req, fi);
}

void op_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t m, fuse_file_info* fi)
{
    const int dir_fd = node_of(parent)->fd;
    const std::string real = backing_name(dir_fd, name);
    int fd = openat(dir_fd, real.c_str(), (fi->flags | O_CREAT | O_CLOEXEC) & ~O_NOFOLLOW, m);
    if (fd < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_entry_param e;
    int err = do_lookup(parent, real.c_str(), &e);
    if (err) {
        close(fd);
        fuse_reply_err(req, err);
        return;
    }
    reply_open(req, fd, fi, &e);
}

// The backing file's name, for the slow calls.
std::string name_of(int fd)
{
    char target[4096];
    const ssize_t n = readlink(proc_path(fd).c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    const std::string path(target, static_cast<std::size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

void wait_if_slow(int fd)
{
    if (slow_ms > 0 && name_of(fd) == slow_name)
        std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY && slow_calls == slow_kind::open_and_lock)
        wait_if_slow(node_of(ino)->fd);
    int fd = open(proc_path(node_of(ino)->fd).c_str(), backing_flags(fi->flags));
    if (fd < 0)
        fuse_reply_err(req, errno);
    else
        reply_open(req, fd, fi, nullptr);
}

// smb's mandatory locks: I/O of a range that another open file holds a
// conflicting lock on is refused.
bool refused_by_lock(open_file* f, short type, off_t offset, size_t size)
{
    if (mode != share_mode::smb || size == 0) return false;
    struct flock probe = {};
    probe.l_type = type;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = static_cast<off_t>(size);
    if (fcntl(f->fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi)
{
    open_file* f = file_of(fi);
    if (refused_by_lock(f, F_RDLCK, offset, size)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    std::vector<char> buffer(size);
    ssize_t n = pread(f->fd, buffer.data(), size, offset);
    if (n < 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_buf(req, buffer.data(), static_cast<size_t>(n));
}

void op_write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset,
              fuse_file_info* fi)
{
    open_file* f = file_of(fi);
    if (refused_by_lock(f, F_WRLCK, offset, size)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    ssize_t n = pwrite(f->fd, data, size, offset);
    if (n < 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_write(req, static_cast<size_t>(n));
}

void op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    open_file* f = file_of(fi);
    if (slow_calls == slow_kind::flush) wait_if_slow(f->fd);
    bool owner_had_locks;
    {
        std::lock_guard<std::mutex> hold(f->owners_mutex);
        owner_had_locks = f->owners.erase(fi->lock_owner) == 1;
    }
    if (owner_had_locks) {
        struct flock all = {};
        all.l_type = F_UNLCK;
        all.l_whence = SEEK_SET;
        if (fcntl(f->fd, F_OFD_SETLK, &all) != 0) {
        }
    }
    fuse_reply_err(req, 0);
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    open_file* f = file_of(fi);
    close(f->fd); // drops every lock set through it
    delete f;
    fuse_reply_err(req, 0);
}

void op_fsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi)
{
    const int fd = file_of(fi)->fd;
    fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) ? errno : 0);
}

// A lock request, set on the backing file; a request that may wait tries
// again until the lock is free or the caller is interrupted (a signal in
// the program that waits).
void set_lock(fuse_req_t req, open_file* f, struct flock lock, bool sleep)
{
    for (;;) {
        if (fcntl(f->fd, F_OFD_SETLK, &lock) == 0) {
            fuse_reply_err(req, 0);
            return;
        }
        const int err = errno;
        if (!sleep || (err != EAGAIN && err != EACCES)) {
            fuse_reply_err(req, err);
            return;
        }
        if (fuse_req_interrupted(req)) {
            fuse_reply_err(req, EINTR);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void op_getlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock)
{
    if (mode == share_mode::nolock) {
        fuse_reply_err(req, ENOLCK);
        return;
    }
    struct flock probe = *lock;
    probe.l_pid = 0;
    if (fcntl(file_of(fi)->fd, F_OFD_GETLK, &probe) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_lock(req, &probe);
}

void op_setlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock, int sleep)
{
    if (mode == share_mode::nolock) {
        fuse_reply_err(req, ENOLCK);
        return;
    }
    open_file* f = file_of(fi);
    if (lock->l_type != F_UNLCK) {
        if (slow_calls == slow_kind::open_and_lock || slow_calls == slow_kind::setlk)
            wait_if_slow(f->fd);
        std::lock_guard<std::mutex> hold(f->owners_mutex);
        f->owners.insert(fi->lock_owner);
    }
    struct flock l = *lock;
    l.l_pid = 0;
    set_lock(req, f, l, sleep != 0);
}

// flock as the share's client does it: a byte-range lock on the whole
// file, so an exclusive one needs a descriptor open for writing.
void op_flock(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, int op)
{
    if (mode == share_mode::nolock) {
        fuse_reply_err(req, ENOLCK);
        return;
    }
    struct flock l = {};
    l.l_whence = SEEK_SET;
    const int kind = op & ~LOCK_NB;
    if (kind == LOCK_UN)
        l.l_type = F_UNLCK;
    else if (kind == LOCK_SH)
        l.l_type = F_RDLCK;
    else
        l.l_type = F_WRLCK;
    if (l.l_type == F_WRLCK && (file_of(fi)->flags & O_ACCMODE) == O_RDONLY) {
        fuse_reply_err(req, EBADF);
        return;
    }
    set_lock(req, file_of(fi), l, (op & LOCK_NB) == 0);
}

void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    int fd = openat(node_of(ino)->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        int err = errno;
        if (fd >= 0) close(fd);
        fuse_reply_err(req, err);
        return;
    }
    fi->fh = reinterpret_cast<uint64_t>(dir);
    fuse_reply_open(req, fi);
}

void op_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi)
{
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    std::vector<char> buffer(size);
    size_t used = 0;
    seekdir(dir, offset);
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(dir);
        if (!e) {
            if (errno != 0 && used == 0) {
                fuse_reply_err(req, errno);
                return;
            }
            break;
        }
        struct stat st = {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        size_t n =
            fuse_add_direntry(req, buffer.data() + used, size - used, e->d_name, &st, e->d_off);
        if (n > size - used) break;
        used += n;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    closedir(reinterpret_cast<DIR*>(fi->fh));
    fuse_reply_err(req, 0);
}

void op_fsyncdir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi)
{
    const int fd = dirfd(reinterpret_cast<DIR*>(fi->fh));
    fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) ? errno : 0);
}

void op_statfs(fuse_req_t req, fuse_ino_t ino)
{
    if (slow_calls == slow_kind::statfs && slow_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    struct statvfs st;
    if (fstatvfs(node_of(ino)->fd, &st) != 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_statfs(req, &st);
}

// nfs4's ACL attribute: listed and read on every file, set on none.
const char acl_name[] = "system.nfs4_acl";
const char acl_value[] = "\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0\6OWNER@";

void reply_bytes(fuse_req_t req, const char* bytes, size_t length, size_t size)
{
    if (size == 0)
        fuse_reply_xattr(req, length);
    else if (size < length)
        fuse_reply_err(req, ERANGE);
    else
        fuse_reply_buf(req, bytes, length);
}

void op_listxattr(fuse_req_t req, fuse_ino_t, size_t size)
{
    if (mode != share_mode::nfs4)
        fuse_reply_err(req, ENOSYS); // the kernel then answers EOPNOTSUPP itself
    else
        reply_bytes(req, acl_name, sizeof acl_name, size);
}

void op_getxattr(fuse_req_t req, fuse_ino_t, const char* name, size_t size)
{
    if (mode != share_mode::nfs4)
        fuse_reply_err(req, ENOSYS);
    else if (std::strcmp(name, acl_name) != 0)
        fuse_reply_err(req, ENODATA);
    else
        reply_bytes(req, acl_value, sizeof acl_value - 1, size);
}

void op_setxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int)
{
    fuse_reply_err(req, mode != share_mode::nfs4 ? ENOSYS : EOPNOTSUPP);
}

void op_removexattr(fuse_req_t req, fuse_ino_t, const char*)
{
    fuse_reply_err(req, mode != share_mode::nfs4 ? ENOSYS : EOPNOTSUPP);
}

void op_init(void*, fuse_conn_info* conn)
{
    // Locks come here rather than being kept by the kernel of each mount.
    if (conn->capable & FUSE_CAP_POSIX_LOCKS) conn->want |= FUSE_CAP_POSIX_LOCKS;
    if (conn->capable & FUSE_CAP_FLOCK_LOCKS) conn->want |= FUSE_CAP_FLOCK_LOCKS;
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(
            stderr,
            "usage: share_fs nfs|smb|nolock|nfs4 BACKING MOUNTPOINT [slow=[CALL@]NAME:MS]\n");
        return 2;
    }
    if (argc == 5) {
        const std::string slow = argv[4];
        const std::size_t colon = slow.rfind(':');
        if (slow.compare(0, 5, "slow=") != 0 || colon == std::string::npos || colon < 6) {
            std::fprintf(stderr, "share_fs: not slow=NAME:MS: %s\n", argv[4]);
            return 2;
        }
        slow_name = slow.substr(5, colon - 5);
        slow_ms = std::atoi(slow.c_str() + colon + 1);
        const std::size_t at = slow_name.find('@');
        if (at != std::string::npos) {
            const std::string kind = slow_name.substr(0, at);
            slow_name.erase(0, at + 1);
            if (kind == "statfs")
                slow_calls = slow_kind::statfs;
            else if (kind == "flush")
                slow_calls = slow_kind::flush;
            else if (kind == "setlk")
                slow_calls = slow_kind::setlk;
            else {
                std::fprintf(stderr, "share_fs: unknown slow call %s\n", kind.c_str());
                return 2;
            }
        }
    }
    const std::string m = argv[1];
    if (m == "nfs")
        mode = share_mode::nfs;
    else if (m == "smb")
        mode = share_mode::smb;
    else if (m == "nolock")
        mode = share_mode::nolock;
    else if (m == "nfs4")
        mode = share_mode::nfs4;
    else {
        std::fprintf(stderr, "share_fs: unknown mode %s\n", argv[1]);
        return 2;
    }
    root_node.fd = open(argv[2], O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (root_node.fd < 0 || fstat(root_node.fd, &st) != 0) {
        std::fprintf(stderr, "share_fs: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    root_node.dev = st.st_dev;
    root_node.ino = st.st_ino;

    fuse_lowlevel_ops ops = {};
    ops.init = op_init;
    ops.lookup = op_lookup;
    ops.forget = op_forget;
    ops.forget_multi = op_forget_multi;
    ops.getattr = op_getattr;
    ops.setattr = op_setattr;
    ops.readlink = op_readlink;
    ops.mkdir = op_mkdir;
    ops.symlink = op_symlink;
    ops.link = op_link;
    ops.unlink = op_unlink;
    ops.rmdir = op_rmdir;
    ops.rename = op_rename;
    ops.create = op_create;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.flush = op_flush;
    ops.release = op_release;
    ops.fsync = op_fsync;
    ops.opendir = op_opendir;
    ops.readdir = op_readdir;
    ops.releasedir = op_releasedir;
    ops.fsyncdir = op_fsyncdir;
    ops.statfs = op_statfs;
    ops.getlk = op_getlk;
    ops.setlk = op_setlk;
    ops.flock = op_flock;
    ops.listxattr = op_listxattr;
    ops.getxattr = op_getxattr;
    ops.setxattr = op_setxattr;
    ops.removexattr = op_removexattr;

    std::string fsname = "fsname=share_" + m;
    const char* fuse_argv[] = {argv[0], "-o", "allow_other,default_permissions", "-o",
                               fsname.c_str()};
    fuse_args args = FUSE_ARGS_INIT(5, const_cast<char**>(fuse_argv));
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!se) return 1;
    if (fuse_set_signal_handlers(se) != 0) return 1;
    if (fuse_session_mount(se, argv[3]) != 0) {
        fuse_remove_signal_handlers(se);
        fuse_session_destroy(se);
        return 1;
    }
    std::printf("mounted\n");
    std::fflush(stdout);
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, 32);
    int rc = fuse_session_loop_mt(se, config);
    fuse_loop_cfg_destroy(config);
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    return rc < 0 ? 1 : 0; // a signal ends it as asked
}
