// Mounts whose locks stay on their own machine, read from real lines of
// /proc/self/mountinfo.
#include "mount_locks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(MountLocks, MountinfoLines)
{
    const struct {
        const char* what;
        const char* line;
        const char* point;
        const char* type;
        const char* reason; // empty: the locks reach the server
    } cases[] = {
        {"NFSv4.2 with its defaults",
         "158 29 0:52 / /srv/bbs rw,relatime shared:82 - nfs4 server:/srv/bbs "
         "rw,vers=4.2,rsize=1048576,wsize=1048576,namlen=255,hard,proto=tcp,timeo=600,retrans=2,"
         "sec=sys,clientaddr=10.0.2.2,local_lock=none,addr=10.0.2.1",
         "/srv/bbs", "nfs4", ""},
        {"NFSv3 with lockd",
         "160 29 0:53 / /srv/bbs rw,relatime shared:84 - nfs server:/srv/bbs "
         "rw,vers=3,rsize=1048576,wsize=1048576,namlen=255,hard,proto=tcp,timeo=600,retrans=2,"
         "sec=sys,mountaddr=10.0.2.1,mountvers=3,mountport=20048,mountproto=udp,local_lock=none,"
         "addr=10.0.2.1",
         "/srv/bbs", "nfs", ""},
        {"NFSv3 nolock",
         "161 29 0:54 / /srv/bbs rw,relatime shared:85 - nfs server:/srv/bbs "
         "rw,vers=3,rsize=1048576,wsize=1048576,namlen=255,hard,nolock,proto=tcp,timeo=600,"
         "retrans=2,sec=sys,mountaddr=10.0.2.1,mountvers=3,mountport=20048,mountproto=udp,"
         "local_lock=all,addr=10.0.2.1",
         "/srv/bbs", "nfs", "NFS mounted nolock"},
        {"NFSv3 local_lock=all",
         "162 29 0:55 / /srv/bbs rw,relatime shared:86 - nfs server:/srv/bbs "
         "rw,vers=3,hard,proto=tcp,sec=sys,local_lock=all,addr=10.0.2.1",
         "/srv/bbs", "nfs", "NFS mounted local_lock=all"},
        {"NFSv4 local_lock=posix",
         "163 29 0:56 / /srv/bbs rw,relatime - nfs4 server:/ rw,vers=4.1,local_lock=posix,"
         "addr=10.0.2.1",
         "/srv/bbs", "nfs4", "NFS mounted local_lock=posix"},
        {"NFS local_lock=flock: byte-range locks still reach the server",
         "164 29 0:57 / /srv/bbs rw,relatime - nfs server:/srv rw,vers=3,local_lock=flock",
         "/srv/bbs", "nfs", ""},
        {"cifs with its defaults",
         "165 29 0:58 / /srv/bbs rw,relatime shared:88 - cifs //nas/bbs "
         "rw,vers=3.1.1,cache=strict,username=bbs,uid=1001,forceuid,gid=1001,forcegid,"
         "addr=10.0.2.1,file_mode=0755,dir_mode=0755,soft,nounix,serverino,mapposix,"
         "rsize=4194304,wsize=4194304,bsize=1048576,echo_interval=60,actimeo=1,closetimeo=1",
         "/srv/bbs", "cifs", ""},
        {"cifs nobrl",
         "166 29 0:59 / /srv/bbs rw,relatime shared:89 - cifs //nas/bbs "
         "rw,vers=3.1.1,cache=strict,username=bbs,uid=1001,forceuid,gid=1001,forcegid,"
         "addr=10.0.2.1,file_mode=0755,dir_mode=0755,soft,nounix,serverino,mapposix,nobrl,"
         "rsize=4194304,wsize=4194304,bsize=1048576,echo_interval=60,actimeo=1,closetimeo=1",
         "/srv/bbs", "cifs", "cifs mounted nobrl"},
        {"sshfs",
         "167 29 0:60 / /home/bbs/remote rw,nosuid,nodev,relatime shared:90 - fuse.sshfs "
         "bbs@server:/srv/bbs rw,user_id=1001,group_id=1001",
         "/home/bbs/remote", "fuse.sshfs", "an sshfs mount"},
        {"ext4", "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", "/", "ext4", ""},
        {"escaped spaces in the mount point",
         "170 32 0:61 / /srv/bbs\\040files\\011x rw,relatime shared:91 - nfs4 server:/srv "
         "rw,vers=4.2,nolock,addr=10.0.2.1",
         "/srv/bbs files\tx", "nfs4", "NFS mounted nolock"},
        {"no optional fields, no super options", "26 32 0:24 / /proc rw,relatime - proc proc",
         "/proc", "proc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mount_entry m;
        ASSERT_TRUE(parse_mountinfo_line(c.line, m));
        EXPECT_EQ(m.mount_point, c.point);
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(local_locks_reason(m), c.reason);
    }
    mount_entry m;
    for (const char* bad :
         {"", "garbage", "26 32 0:24 / /proc rw,relatime", "x y 0:24 / /p rw - proc"})
        EXPECT_FALSE(parse_mountinfo_line(bad, m)) << bad;
}

TEST(MountLocks, TheDirectoryOfTheTestsIsNoShare)
{
    const int dir = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(local_locks_reason_of(dir), "");
    close(dir);
    EXPECT_EQ(local_lock_sentence("/srv/bbs", "NFS mounted nolock"),
              "the lock on /srv/bbs does not reach other machines (NFS mounted nolock); going "
              "on with a lock on this machine only");
}

} // namespace
