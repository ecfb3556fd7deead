// On a network file system the save never renames over the file: Linux's
// NFS client renames an open target aside first (".nfsNNNN"), so that for a
// moment no node finds the file and other nodes keep handles that go
// stale; the CIFS client unlinks a target that the server will not replace
// and can lose it.  There the file is rewritten in place under the lock.
// A local directory that the kernel's NFS server exports is rewritten in
// place too: the server's clients hold handles of the file that a rename on
// the server would leave stale (NFSv3 has no open state to keep the old
// file).  A share of samba on a local disk is not looked for: samba holds
// the files its clients read open, so a local rename leaves them whole.
// FUSE (sshfs among them) keeps the rename: its file systems are told
// apart by no magic number, and the rename there hides no file for long.
#include "save_way.h"

#include <cerrno>
#include "host_path.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// A path as the export table writes it: spaces and the like as \ooo.
std::string export_table()
{
    for (const char* path : {"/proc/fs/nfsd/exports", "/var/lib/nfs/etab"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return std::string();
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

bool exported_by_nfsd(const std::string& table, unsigned long dev)
{
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '/') continue; // comments, headers
        const std::string path = unescaped_octal(line.substr(0, line.find_first_of(" \t")));
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && static_cast<unsigned long>(st.st_dev) == dev)
            return true;
    }
    return false;
}

save_choice choose_save_way(int dir_fd, int file_fd)
{
    save_choice choice;
    const int fd = file_fd >= 0 ? file_fd : dir_fd;
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return choice; // the rename, as ever
    if (const char* kind = network_file_system(static_cast<long>(fs.f_type))) {
        choice.way = save_way::in_place;
        choice.why = std::string("it is on a network file system (") + kind + ")";
        return choice;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        const std::string table = export_table();
        if (!table.empty() && exported_by_nfsd(table, static_cast<unsigned long>(st.st_dev))) {
            choice.way = save_way::in_place;
            choice.why = "its directory is exported by this machine's NFS server";
        }
    }
    return choice;
}
