// The reasons for the rewrite in place, in the order they are asked:
// - A network file system: the save never renames over the file there.
//   Linux's NFS client renames an open target aside first (".nfsNNNN"), so
//   that for a moment no node finds the file and other nodes keep handles
//   that go stale; the CIFS client unlinks a target that the server will
//   not replace and can lose it.
// - A local directory that the kernel's NFS server exports: the server's
//   clients hold handles of the file that a rename on the server would
//   leave stale (NFSv3 has no open state to keep the old file).  A share of
//   samba on a local disk is not looked for: samba holds the files its
//   clients read open, so a local rename leaves them whole.
// - A mount point (a single file bound over another): no rename can
//   replace it.
// - Another user's file in a sticky directory that is not ours either:
//   the kernel refuses to rename over it.
// - A directory that takes no new file, and attributes (an ACL, a user
//   attribute) that a new file there cannot take: found by making the new
//   file, which is then already the one the rename puts in place.
// FUSE (sshfs among them) keeps the rename: its file systems are told
// apart by no magic number, and the rename there hides no file for long.
#include "save_way.h"

#include "file_attributes.h"
#include "held_open.h"
#include "host_path.h"
#include "slow_calls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long fuse_magic = 0x65735546;

std::string whole_file(const char* path, bool& there)
{
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    there = fd.valid();
    std::string text;
    char buffer[4096];
    for (ssize_t n; there && (n = read(fd.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// The export table, where this machine's NFS server has one: the kernel's
// own, else the one that exportfs keeps.  Without exportfs's there are no
// exports at all, and the kernel's is not asked for.
std::string export_table()
{
    bool there = false;
    const std::string kept = whole_file("/var/lib/nfs/etab", there);
    if (!there) return std::string();
    const std::string kernels = whole_file("/proc/fs/nfsd/exports", there);
    return there ? kernels : kept;
}

mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The rewrite in place of `file` for `why`, never through a file with
// other names (hard links): it would change them all, and a name linked
// in by another user may be one of his files that the directory's writers
// can reach.  Refused then, with `reason`.
bool in_place(const struct stat& file, save_choice& choice, const std::string& why,
              std::string& reason)
{
    if (file.st_nlink > 1) {
        reason = why + ", and it has " + std::to_string(file.st_nlink) +
                 " names (hard links), which a rewrite in place would all change";
        return false;
    }
    choice.way = save_way::in_place;
    choice.why = why;
    return true;
}

// The directory will not let this user rename over the file: sticky, and
// neither the file nor the directory this user's (root may).
bool sticky_refuses(const save_place& where, const struct stat& file)
{
    if ((where.dir.st_mode & S_ISVTX) == 0) return false;
    const uid_t me = geteuid();
    return me != 0 && file.st_uid != me && where.dir.st_uid != me;
}

// A new file here has `file`'s owner and group already: this user's, in
// the group that a new file gets (the directory's where it is set-group).
// Not told apart on FUSE, whose files take the owner the server gives.
bool owned_as(const save_place& where, const struct stat& file)
{
    const gid_t group = (where.dir.st_mode & S_ISGID) != 0 ? where.dir.st_gid : getegid();
    return !where.fuse && file.st_uid == geteuid() && file.st_gid == group;
}

} // namespace

const char* network_file_system(long f_type)
{
    switch (static_cast<unsigned long>(f_type) & 0xFFFFFFFFUL) {
    case 0x6969UL:
        return "NFS";
    case 0x517BUL:
    case 0xFE534D42UL:
        return "SMB";
    case 0xFF534D42UL:
        return "CIFS";
    default:
        return nullptr;
    }
}

bool exported_by_nfsd(const std::string& table, int dir_fd)
{
    struct stat dir {};
    if (fstat(dir_fd, &dir) != 0) return false;
    // The exported directories on the directory's file system.
    std::vector<struct stat> exports;
    for (std::size_t at = 0; at < table.size();) {
        std::size_t end = table.find('\n', at);
        if (end == std::string::npos) end = table.size();
        const std::string line = table.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] != '/') continue; // comments, headers
        const std::string path = unescaped_octal(line.substr(0, line.find_first_of(" \t")));
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dir.st_dev)
            exports.push_back(st);
    }
    if (exports.empty()) return false;
    // The directory or one above it, up to the top of its file system.
    unique_fd at(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    struct stat here = dir;
    while (at.valid()) {
        for (const struct stat& e : exports)
            if (e.st_ino == here.st_ino) return true;
        unique_fd up = open_in_held(at.get(), "..", O_PATH | O_DIRECTORY);
        struct stat above {};
        if (!up.valid() || fstat(up.get(), &above) != 0 || above.st_dev != dir.st_dev ||
            above.st_ino == here.st_ino)
            return false;
        at = std::move(up);
        here = above;
    }
    return false;
}

save_place look_at_place(int dir_fd, const char* taken_for_network)
{
    const slow_call watched("a look at the directory of");
    save_place where;
    struct statfs fs {};
    if (fstatfs(dir_fd, &fs) == 0) {
        where.network = network_file_system(static_cast<long>(fs.f_type));
        where.fuse = static_cast<long>(fs.f_type) == fuse_magic;
    } else {
        where.unanswered = errno;
    }
    if (taken_for_network != nullptr) where.network = taken_for_network;
    if (!stat_open_file(dir_fd, where.dir, &where.dir_mount)) where.dir = {};
    if (where.network == nullptr && !where.fuse) {
        const std::string table = export_table();
        where.exported = !table.empty() && exported_by_nfsd(table, dir_fd);
    }
    return where;
}

bool choose_save_way(const held_name& place, const save_place& where, const current_file& current,
                     temp_file& temp, save_choice& choice, std::string& reason)
{
    choice = save_choice();
    if (!current.file.valid()) {
        // A first file, made exclusively beside the name.
        if (!temp.make(place.name) || fchmod(temp.fd(), 0666 & ~current_umask()) != 0) {
            reason = std::strerror(errno);
            temp.remove();
            return false;
        }
        return true;
    }
    // A file that may not be written is never replaced.
    if (current.write_error != 0) {
        reason = std::strerror(current.write_error);
        return false;
    }
    const struct stat& st = current.st;
    if (where.network != nullptr) {
        choice.times_tell = std::strcmp(where.network, "NFS") == 0;
        return in_place(st, choice,
                        std::string("it is on a network file system (") + where.network + ")",
                        reason);
    }
    if (where.exported)
        return in_place(st, choice, "its directory is exported by this machine's NFS server",
                        reason);
    const bool other_mount =
        (current.mount != 0 && where.dir_mount != 0)
            ? current.mount != where.dir_mount
            : st.st_dev != where.dir.st_dev || is_mount_root(current.file.get());
    if (other_mount)
        return in_place(st, choice, "it is a mount point, which cannot be replaced", reason);
    if (sticky_refuses(where, st))
        return in_place(st, choice,
                        "it cannot be replaced in its directory (" +
                            std::string(std::strerror(EPERM)) + ")",
                        reason);
    if (!temp.make(place.name)) {
        const int err = errno;
        reason = std::strerror(err);
        if (err != EACCES && err != EPERM) return false;
        return in_place(st, choice, "no temporary file can be made beside it (" + reason + ")",
                        reason);
    }
    if (!owned_as(where, st)) give_owner_where_allowed(temp.fd(), st.st_uid, st.st_gid);
    // Before the mode: setting an ACL sets the group bits, and the old mode
    // then gives the exact old bits back.
    std::string why;
    if (!copy_attributes(current.file.get(), temp.fd(), why)) {
        temp.remove();
        return in_place(st, choice, why, reason);
    }
    if (fchmod(temp.fd(), st.st_mode & 07777) != 0) {
        reason = std::strerror(errno);
        temp.remove();
        return false;
    }
    return true;
}
