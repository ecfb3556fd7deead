#!/usr/bin/env python3
# One node's part of a case of scripts/test-shares-vm, run as root in the
# virtual machine: mounts the share as the case says, then runs rounds of
# setup and nodefix (as user bbs, uid 1001) at the same moments as the
# other node, while a door reads the file and, on the server, a listing
# loop looks for it in the exported directory.  Everything it sees goes
# to /vm/out/CASE/nodeN/ for the host to judge (tests/vm/report.py).
#   rounds.py CASE NODE          a case
#   rounds.py door PATH OUT      the door's reads, counted until SIGTERM
#   rounds.py listing DIR OUT    the server's listings, until SIGTERM
import errno
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

SERVER = "10.0.2.1"
EXPORT = "/srv/bbs"
MOUNT = "/mnt/bbs"
LOCAL = "/var/tmp/bbs"
# Each run alone on a share is followed by the same run here, on the node's
# own disk: the two are timed side by side, under the same load.
SIDE = "/var/tmp/bbs-side"
USER = 1001
SMB = "username=bbs,password=bbs-vm,uid=1001,gid=1001"
BASE = ["GAP", "C:\\OLD", "Corvane BBS", "Jane Sysop", "38400", "kept",
        "bbs.example.org", "5", "C:\\PCB\\UUCP\\"]
# The review menu's letter of each line that setup may set freely.
LETTERS = {1: "a", 3: "c", 4: "d", 5: "e", 7: "i"}
FIELDS = [1, 3, 4, 5, 7]

# What each node uses: a mount (type, options, source) or a directory of
# its own disk.  "warns": the lock stays on each machine, every run must
# say so.
NFS = ("nfs", SERVER + ":" + EXPORT)
CIFS = ("cifs", "//" + SERVER + "/bbs")
CASES = {
    "local": {"dirs": {1: ("local",), 2: ("local",)}},
    "nfs4": {"dirs": {n: NFS + ("vers=4.2",) for n in (1, 2)}},
    "nfs3": {"dirs": {n: NFS + ("vers=3",) for n in (1, 2)}},
    "smb3": {"dirs": {n: CIFS + (SMB,) for n in (1, 2)}},
    # The clients ask for no leases: samba then breaks none, and no open
    # waits for another client to answer a break.
    "smb3_nolease": {"dirs": {n: CIFS + (SMB + ",nolease",) for n in (1, 2)}},
    "mixed": {"dirs": {1: ("export",), 2: NFS + ("vers=4.2",)}},
    "nolock": {"dirs": {n: NFS + ("vers=3,nolock",) for n in (1, 2)}, "warns": True},
    "local_lock": {"dirs": {n: NFS + ("vers=3,local_lock=all",) for n in (1, 2)},
                   "warns": True},
    "nobrl": {"dirs": {n: CIFS + (SMB + ",nobrl",) for n in (1, 2)}, "warns": True},
    "root_squash": {"dirs": {1: ("export",), 2: NFS + ("vers=4.2",)}},
    # The servers restarted in the middle of some rounds' saves, as
    # `systemctl restart nfs-server` and `systemctl restart smbd` do.
    "restart_nfs4": {"dirs": {n: NFS + ("vers=4.2",) for n in (1, 2)}, "restarts": "nfs",
                     "restart in": (1, 3), "rounds": 6, "solo": 4},
    "restart_smb3": {"dirs": {n: CIFS + (SMB + ",nolease",) for n in (1, 2)}, "restarts": "smb",
                     "restart in": (1, 2, 3, 4), "rounds": 6, "solo": 4},
    # Asked for by name only: NFS 4.2 without the attribute cache (each
    # open asks the server for the size), where a door's read was seen cut
    # at a new length once in some 25,000 (run it with VM_ROUNDS=100).
    "nfs4_noac": {"dirs": {n: NFS + ("vers=4.2,noac",) for n in (1, 2)}},
    # Asked for by name only: the mixed case with the server's leases off,
    # so that knfsd hands out no delegations.
    "mixed_noleases": {"dirs": {1: ("export",), 2: NFS + ("vers=4.2",)},
                       "server": {"/proc/sys/fs/leases-enable": "0"}},
}


SAMBA_LOG = "/var/log/samba/log.smbd"


def samba_log_size():
    try:
        return os.path.getsize(SAMBA_LOG)
    except OSError:
        return 0


# What samba logged since then about breaks of oplocks and leases and their
# timeouts (at log level 1): where a run waits seconds inside samba.
def samba_log_since(offset, keep=20):
    lines = []
    try:
        with open(SAMBA_LOG, "rb") as f:
            f.seek(offset)
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return lines
    header = ""
    for line in text.splitlines():
        if line.startswith("["):
            header = line.strip()
        elif re.search(r"break|timed? ?out", line, re.I) and len(lines) < keep:
            lines.append("%s %s" % (header.split(",")[0], line.strip()))
    return lines


def lease():
    with open("/vm/lease") as f:
        return f.read().strip()


# The system calls a run is seen waiting in, by their x86-64 numbers.
CALLS = {0: "read", 1: "write", 3: "close", 17: "pread64", 18: "pwrite64", 72: "fcntl",
         74: "fsync", 75: "fdatasync", 77: "ftruncate", 257: "openat", 262: "newfstatat",
         332: "statx", 35: "nanosleep", 230: "clock_nanosleep", 7: "poll", 271: "ppoll",
         23: "select", 270: "pselect6", 202: "futex", 4: "stat", 5: "fstat", 2: "open"}


def sampled(proc, into, every=0.2):
    """Counts, while `proc` runs, the system call that its first thread
    waits in, each `every` seconds: where a long run spent its time."""
    while proc.poll() is None:
        try:
            with open("/proc/%d/syscall" % proc.pid) as f:
                first = f.read().split()[0]
            name = CALLS.get(int(first), first) if first.isdigit() else first
        except (OSError, IndexError):
            name = "?"
        into[name] = into.get(name, 0) + 1
        time.sleep(every)


def smbd_pids():
    pids = []
    for n in os.listdir("/proc"):
        try:
            with open("/proc/%s/comm" % n) as f:
                if n.isdigit() and f.read().strip() == "smbd":
                    pids.append(int(n))
        except OSError:
            pass
    return pids


def settings():
    s = {"rounds": 10}
    try:
        with open("/vm/settings.json") as f:
            s.update(json.load(f))
    except OSError:
        pass
    return s


# --- the door and the listing, each its own process -------------------

stopping = False


def on_term(signum, frame):
    global stopping
    stopping = True


# The loop's figures so far, in the file named on its command line, put in
# place each second and at the end: a loop that hangs in the share still
# leaves what it saw until then.
class Figures:
    def __init__(self, path):
        self.path, self.last = path, 0.0

    def save(self, figures, now=False):
        t = time.monotonic()
        if not now and t - self.last < 1:
            return
        self.last = t
        with open(self.path + ".new", "w") as f:
            json.dump(figures, f)
        os.rename(self.path + ".new", self.path)


def door(path, into):
    signal.signal(signal.SIGTERM, on_term)
    out = Figures(into)
    counts = {}
    seen = {}
    examples = []
    failures = []

    def figures():
        return {"counts": counts, "examples": examples, "failures": failures,
                "seen": {k: sorted(v) for k, v in seen.items()}}

    while not stopping:
        result = "nine whole lines"
        step = "open"
        try:
            fd = os.open(path, os.O_RDONLY)
            step = "read"
            try:
                data = b""
                while True:
                    chunk = os.read(fd, 4096)
                    if not chunk:
                        break
                    data += chunk
            finally:
                os.close(fd)
            parts = data.split(b"\r\n")
            nine = len(parts) >= 10 and b"\0" not in b"".join(parts[:9])
            if not nine:
                result = "not nine whole lines"
                if len(examples) < 5:
                    examples.append(data.decode("latin-1"))
            else:
                # A door reads nine lines: bytes after the ninth line end
                # (an older save's tail, for the moment between the
                # rewrite in place and its cut) are not read.
                if len(parts) != 10 or parts[-1] != b"":
                    result = "nine whole lines, then an older tail"
                for i, line in enumerate(parts[:9]):
                    seen.setdefault(i + 1, set()).add(line.decode("latin-1"))
        except OSError as e:
            result = errno.errorcode.get(e.errno, str(e.errno))
            if len(failures) < 5:
                failures.append("%s in its %s, at %.3f" % (result, step, time.time()))
        counts[result] = counts.get(result, 0) + 1
        out.save(figures())
        time.sleep(0.001)
    out.save(figures(), True)


def listing(directory, into):
    signal.signal(signal.SIGTERM, on_term)
    out = Figures(into)
    listings = without = 0
    names = set()

    def figures():
        return {"listings": listings, "without the file": without,
                "other names seen": sorted(names)}

    while not stopping:
        try:
            entries = os.listdir(directory)
        except OSError as e:
            entries = ["(" + errno.errorcode.get(e.errno, str(e.errno)) + ")"]
        listings += 1
        if "alias.cfg" not in entries:
            without += 1
        names.update(n for n in entries if n not in ("alias.cfg", ".alias.cfg.lock"))
        out.save(figures())
        time.sleep(0.001)
    out.save(figures(), True)


# --- the case ---------------------------------------------------------

class Abort(Exception):
    pass


def run(argv, timeout=60, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)


# The command line, environment and input of a planned run: a setup that
# sets p["line"] to p["value"] in the review menu and saves, or a nodefix
# with PCBDIR p["pcbdir"].
def program(p):
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": "/nonexistent"}
    if p["kind"] == "setup":
        name = "ALIAS.CFG" if p["index"] % 2 else "alias.cfg"
        return (["/usr/local/bin/setup", name], env,
                LETTERS[p["line"]] + p["value"] + "\nQ\n")
    env.update({"PCBDRIVE": "D:", "PCBDIR": p["pcbdir"]})
    return ["/usr/local/bin/nodefix"], env, ""


class Case:
    def __init__(self, name, node):
        self.name, self.node = name, node
        self.other = 3 - node
        self.layout = CASES.get(name, {})
        self.out = "/vm/out/%s/node%d" % (name, node)
        os.makedirs(self.out, exist_ok=True)
        self.meta = {"case": name, "node": node}
        self.s = settings()

    def barrier(self, step, timeout=300):
        mine = "/vm/sync/%s.%s.%d" % (self.name, step, self.node)
        theirs = "/vm/sync/%s.%s.%d" % (self.name, step, self.other)
        with open(mine, "w"):
            pass
        deadline = time.monotonic() + timeout
        while not os.path.exists(theirs):
            if os.path.exists("/vm/sync/%s.abort.%d" % (self.name, self.other)):
                raise Abort("node %d gave up" % self.other)
            if time.monotonic() > deadline:
                raise Abort("node %d did not reach %s" % (self.other, step))
            time.sleep(0.01)

    def kind(self):
        return self.layout["dirs"][self.node]

    def directory(self):
        k = self.kind()
        return {"local": LOCAL, "export": EXPORT}.get(k[0], MOUNT)

    # The directory that holds the file itself: the server's export, or
    # the node's own disk.
    def backing(self):
        return LOCAL if self.kind()[0] == "local" else EXPORT

    def shared(self):
        return any(k[0] != "local" for k in self.layout["dirs"].values())

    def prepare(self, d):
        os.makedirs(d, exist_ok=True)
        for n in os.listdir(d):
            path = os.path.join(d, n)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)  # a kill case's directories
            else:
                os.unlink(path)
        os.chown(d, USER, USER)
        os.chmod(d, 0o755)
        path = os.path.join(d, "alias.cfg")
        with open(path, "wb") as f:
            f.write("".join(line + "\r\n" for line in BASE).encode())
        os.chown(path, USER, USER)
        os.chmod(path, 0o644)

    server_before = {}

    def set_server(self, settings):
        for path, value in settings.items():
            with open(path) as f:
                self.server_before.setdefault(path, f.read().strip())
            with open(path, "w") as f:
                f.write(value + "\n")
        if settings:
            self.meta["server"] = settings

    def mount(self):
        k = self.kind()
        if k[0] in ("local", "export"):
            self.meta["mount"] = "the %s directory itself" % self.directory()
            return
        os.makedirs(MOUNT, exist_ok=True)
        r = run(["mount", "-t", k[0], "-o", k[2], k[1], MOUNT])
        if r.returncode != 0:
            raise Abort("mount -t %s -o %s %s: %s" % (k[0], k[2], k[1], r.stderr.strip()))
        with open("/proc/mounts") as f:
            self.meta["mount"] = [l.strip() for l in f if " %s " % MOUNT in l]

    def umount(self):
        if self.kind()[0] in ("local", "export"):
            return
        # A client can hang in its unmount (cifs, after a file was lost):
        # then the mount is detached, and the hung unmount is left to itself.
        p = subprocess.Popen(["umount", MOUNT], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        try:
            if p.wait(timeout=30) == 0:
                return
            self.meta["unmount"] = "umount failed; the mount was detached"
        except subprocess.TimeoutExpired:
            self.meta["unmount"] = "umount hung for 30 s; the mount was detached"
        lazy = subprocess.Popen(["umount", "-l", MOUNT], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            lazy.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.meta["unmount"] += " (or not: umount -l hung too)"

    def mode(self, path):
        try:
            return "%04o" % (os.stat(path).st_mode & 0o7777)
        except OSError as e:
            return errno.errorcode.get(e.errno, str(e.errno))

    # The runs of a round: the same plan on both nodes.  Rounds below
    # `rounds`: on each node 3 setups (each a field; the five fields go
    # round, so that one field is set on both nodes in each round) and 2
    # nodefix runs, all at once.  Then one run alone at a time, to time a
    # run without waits for the lock.
    def counts(self):
        return (self.layout.get("rounds", self.s["rounds"]),
                self.layout.get("solo", self.s.get("solo", 8)))

    def plan(self, r):
        rounds = self.counts()[0]
        runs = []
        if r < rounds:
            for k in range(6):
                runs.append({"node": k % 2 + 1, "kind": "setup", "line": FIELDS[(k + r) % 5]})
            for k in range(4):
                runs.append({"node": k % 2 + 1, "kind": "nodefix", "line": 2})
        else:
            solo = [(1, "setup"), (1, "nodefix"), (2, "setup"), (2, "nodefix")]
            node, kind = solo[(r - rounds) % 4]
            runs.append({"node": node, "kind": kind,
                         "line": FIELDS[(r - rounds) % 5] if kind == "setup" else 2})
        for i, p in enumerate(runs):
            p["round"], p["index"] = r, i
            if p["kind"] == "setup":
                p["value"] = ("T" if p["line"] == 1 else "v") + "%dR%dN%d" % (
                    p["line"], r, p["node"])
            else:
                p["pcbdir"] = "\\N%d_%d" % (r, i)
                p["value"] = "D:" + p["pcbdir"]
        return runs

    def one_run(self, p, d, user=USER):
        argv, env, stdin = program(p)
        start = time.monotonic()
        kw = {} if user == 0 else {"user": user, "group": user, "extra_groups": []}
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, cwd=d, env=env,
                                errors="replace", **kw)
        # Where a run spends a long wait: the call its thread waits in.
        p["waited in"] = {}
        watcher = threading.Thread(target=sampled, args=(proc, p["waited in"]))
        watcher.start()
        try:
            out, err = proc.communicate(stdin, timeout=120)
            status = proc.returncode
        except subprocess.TimeoutExpired as e:
            proc.kill()
            proc.communicate()
            status, out, err = "timeout", "", str(e)
        watcher.join()
        p.update({"status": status, "seconds": round(time.monotonic() - start, 4),
                  "stderr": err, "stdout_tail": out[-300:]})
        return p

    def rounds(self, log, finals):
        d = self.directory()
        rounds, solo = self.counts()
        for r in range(rounds + solo):
            mine = [p for p in self.plan(r) if p["node"] == self.node]
            self.barrier("r%d" % r)
            threads = [threading.Thread(target=self.one_run, args=(p, d)) for p in mine]
            if self.node == 1 and r in self.layout.get("restart in", ()):
                threads.append(threading.Thread(target=self.restart_servers, args=(r,)))
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            if r >= rounds and self.shared():
                for p in list(mine):
                    side = dict(p, side="the node's own disk")
                    for k in ("status", "seconds", "stderr", "stdout_tail"):
                        side.pop(k, None)
                    mine.append(self.one_run(side, SIDE))
            for p in mine:
                log.write(json.dumps(p) + "\n")
            log.flush()
            self.barrier("r%d-done" % r)
            # The server's file as it stands after the round.
            if self.node == 1 or not self.shared():
                try:
                    with open(os.path.join(self.backing(), "alias.cfg"), "rb") as f:
                        final = {"round": r, "bytes": f.read().decode("latin-1")}
                except OSError as e:
                    final = {"round": r, "error": errno.errorcode.get(e.errno, str(e.errno))}
                finals.write(json.dumps(final) + "\n")
                finals.flush()

    def restart_servers(self, r):
        rng = random.Random(r)
        time.sleep(rng.uniform(0.05, 0.6))
        start = time.monotonic()
        said = []
        if self.layout["restarts"] == "nfs":
            steps = [["rpc.nfsd", "0"], ["exportfs", "-au"], ["exportfs", "-f"], ["exportfs", "-r"],
                     ["rpc.nfsd", "--grace-time", "10", "--lease-time", lease(), "8"]]
        else:
            # Every smbd, the parent and one for each client, as the
            # service's stop ends them all.
            pids = smbd_pids()
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            deadline = time.monotonic() + 10
            while smbd_pids() and time.monotonic() < deadline:
                time.sleep(0.05)
            for pid in smbd_pids():
                os.kill(pid, signal.SIGKILL)
            said.append("%d smbd processes ended" % len(pids))
            steps = [["smbd", "-D"]]
        for argv in steps:
            res = run(argv)
            if res.returncode != 0:
                said.append("%s: %s" % (" ".join(argv), (res.stderr or res.stdout).strip()))
        self.meta.setdefault("restarts", []).append(
            {"round": r, "seconds": round(time.monotonic() - start, 2), "said": said})

    def root_squash(self):
        # Root on a client: what setup and nodefix say where root is nobody.
        d = self.directory()
        before = self.snapshot()
        self.meta["root runs"] = []
        for p in ({"kind": "setup", "line": 3, "index": 0, "value": "vROOT"},
                  {"kind": "nodefix", "line": 2, "index": 0, "pcbdir": "\\ROOT",
                   "value": "D:\\ROOT"}):
            self.meta["root runs"].append(self.one_run(p, d, user=0))
        self.meta["changed"] = self.snapshot() != before
        self.meta["before"], self.meta["after"] = before, self.snapshot()

    def snapshot(self):
        d = self.directory()
        entries = {}
        for n in sorted(os.listdir(d)):
            st = os.lstat(os.path.join(d, n))
            entries[n] = [st.st_size, "%04o" % (st.st_mode & 0o7777), st.st_uid]
        with open(os.path.join(d, "alias.cfg"), "rb") as f:
            return {"entries": entries, "file": f.read().decode("latin-1")}

    def go(self):
        procs = []
        try:
            self.barrier("start")
            if self.node == 1 and self.shared():
                self.prepare(EXPORT)
                self.set_server(self.layout.get("server", {}))
            if not self.shared():
                self.prepare(LOCAL)
            else:
                self.prepare(SIDE)
            self.barrier("prepared")
            samba_from = samba_log_size()
            self.mount()
            self.barrier("mounted")
            backing = os.path.join(self.backing(), "alias.cfg")
            self.meta["mode before"] = self.mode(backing)
            self.meta["mode before, as this node sees it"] = self.mode(
                os.path.join(self.directory(), "alias.cfg"))
            if self.name == "root_squash":
                if self.node == 2:
                    self.root_squash()
                self.barrier("root done")
            else:
                path = os.path.join(self.directory(), "alias.cfg")
                me = ["python3", "/vm/guest/rounds.py"]
                drop = {"user": USER, "group": USER, "extra_groups": []}
                # Their figures go to this machine's own /tmp, which the
                # door's user may write.
                figs = {w: "/tmp/%s.%s.json" % (self.name, w) for w in ("door", "listing")}
                procs.append(("door", subprocess.Popen(me + ["door", path, figs["door"]],
                                                       **drop)))
                if self.node == 1 or not self.shared():
                    procs.append(("listing", subprocess.Popen(
                        me + ["listing", self.backing(), figs["listing"]])))
                time.sleep(0.5)
                start = time.monotonic()
                with open(self.out + "/runs.jsonl", "w") as log, \
                        open(self.out + "/finals.jsonl", "w") as finals:
                    self.rounds(log, finals)
                self.meta["rounds seconds"] = round(time.monotonic() - start, 1)
                for what, p in procs:
                    p.send_signal(signal.SIGTERM)
                    try:
                        p.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        self.meta["%s hung" % what] = "it did not stop in 30 s (a call on the share hung)"
                    try:
                        with open(figs[what]) as f:
                            self.meta[what] = json.load(f)
                    except (OSError, ValueError):
                        self.meta[what] = {}
                procs = []
            if self.node == 1 and any(k[0] == "cifs" for k in self.layout["dirs"].values()):
                self.meta["samba said"] = samba_log_since(samba_from)
            self.meta["mode after"] = self.mode(backing)
            self.meta["mode after, as this node sees it"] = self.mode(
                os.path.join(self.directory(), "alias.cfg"))
            self.barrier("ran")
            self.umount()
            self.barrier("unmounted")
            if self.node == 1 or not self.shared():
                d = self.backing()
                self.meta["left"] = {n: os.lstat(os.path.join(d, n)).st_size
                                     for n in os.listdir(d) if n != "alias.cfg"}
        except Exception as e:  # noqa: BLE001 -- told to the host, then the next case
            self.meta["error"] = "%s: %s" % (type(e).__name__, e)
            with open("/vm/sync/%s.abort.%d" % (self.name, self.node), "w"):
                pass
            for _, p in procs:
                p.kill()
            try:
                self.umount()
            except Exception:  # noqa: BLE001
                pass
        if self.node == 1:
            self.set_server(self.server_before)
        with open(self.out + "/meta.json", "w") as f:
            json.dump(self.meta, f, indent=1)
        with open(self.out + "/done", "w"):
            pass


def main():
    if sys.argv[1] == "door":
        door(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "listing":
        listing(sys.argv[2], sys.argv[3])
    else:
        import kills
        make = kills.KillCase if sys.argv[1] in kills.CASES else Case
        make(sys.argv[1], int(sys.argv[2])).go()


if __name__ == "__main__":
    main()
