#!/usr/bin/env python3
# The cases of scripts/test-shares-vm in which a node dies in the middle of
# its saves.  The dying nodes are machines of their own inside node 2: each
# a network namespace (a macvlan on node 2's card, with an address and a
# MAC of its own), a host name of its own (so an NFS client and a lock
# manager's name of its own) and its own mount of the share.  Its death
# takes its card down at once, so that nothing more leaves it, as when a
# machine loses its power, and then kills its programs: the server hears no
# more from it, no unlock, no close, no delegation given back.  Each death
# comes either inside the locked window of a save (once the lock is seen
# held, after a random few milliseconds) or at a random moment of its saves.
#
# Four directories of the export (d1..d4) each get a dying machine a wave;
# node 1 then runs the next saves in the directory, on its own mount, until
# one saves, and times them; where the lock stays (NFS 3, SMB) it is freed
# after a while as a sysop would: by the machine's return or on the server.
# Last the machine comes back (the same name and address) and its next run
# must save.  Everything goes to /vm/out/CASE/nodeN/kills.jsonl for
# tests/vm/report.py.
#   kills.py machine MACHINE.json    a dying or returning machine, in its namespaces
import json
import os
import random
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rounds  # noqa: E402

DIRS = 4
# How long node 1 tries to save after a death before the lock is freed by
# hand (where it stays by itself: VM_KILL_WATCH), and then how long more.
AFTER = 40

# Each case: the mount, each directory's death (inside the locked window,
# or at a random moment) and what frees what the dead machine held (its
# lease's end, its return, or the server), and each wave's settings of the
# server.
CASES = {
    # The server's lease is 10 s (VM_LEASE); the last wave with its leases
    # off, so that knfsd hands out no delegations.
    "kill_nfs4": {"mount": rounds.NFS + ("vers=4.2",), "ways": ("window", "random") * 2,
                  "frees": ("lease",) * 4,
                  "waves": [{}, {}, {"/proc/sys/fs/leases-enable": "0"}], "first": 100},
    # A dead NFS 3 client's lock stays until the machine comes back (its
    # rpc.statd tells the server) or the server's lock manager drops it.
    "kill_nfs3": {"mount": rounds.NFS + ("vers=3",), "ways": ("window",) * 4,
                  "frees": ("return", "server") * 2, "waves": [{}], "first": 120},
    "kill_smb3": {"mount": rounds.CIFS + (rounds.SMB + ",nolease",),
                  "ways": ("window", "random") * 2, "frees": ("server",) * 4, "waves": [{}],
                  "first": 140},
}


def now():
    return time.time()


def write_json(path, obj):
    with open(path + ".new", "w") as f:
        json.dump(obj, f)
    os.rename(path + ".new", path)


def wait_json(path, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                return json.load(f)
        except (OSError, ValueError):
            time.sleep(0.05)
    return None


def sh(*argv):
    r = rounds.run(list(argv), timeout=60)
    if r.returncode != 0:
        raise rounds.Abort("%s: %s" % (" ".join(argv), (r.stderr or r.stdout).strip()))
    return r.stdout


# A lock's place in /proc/locks: the device and inode of the file.
def lock_key(path):
    st = os.stat(path)
    return "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)


# The granted locks (and leases, delegations) of /proc/locks on the file
# whose key is given: their kinds ("POSIX WRITE", "OFDLCK WRITE", "DELEG READ").
def locks_on(key):
    found = []
    try:
        with open("/proc/locks") as f:
            for line in f:
                parts = line.split()
                if len(parts) < 6 or parts[1] == "->":
                    continue
                if parts[5] == key:
                    found.append("%s %s" % (parts[1], parts[3]))
    except OSError:
        pass
    return found


def saves_plan(k, i):
    """The dying machine's runs in turn: setup on lines 1, 3, 4, 5 and nodefix."""
    kind = "nodefix" if i % 3 == 2 else "setup"
    if kind == "nodefix":
        return {"kind": kind, "line": 2, "index": i, "pcbdir": "\\K%dI%d" % (k, i),
                "value": "D:\\K%dI%d" % (k, i)}
    line = (1, 3, 4, 5)[(i - i // 3) % 4]
    return {"kind": kind, "line": line, "index": i,
            "value": ("T" if line == 1 else "v") + "%dK%dI%d" % (line, k, i)}


def spawn(p, d):
    argv, env, stdin = rounds.program(p)
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, errors="replace", cwd=d, env=env,
                            user=rounds.USER, group=rounds.USER, extra_groups=[])
    return proc, stdin


def finish(proc, stdin, p, start, timeout=120):
    try:
        out, err = proc.communicate(stdin, timeout=timeout)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        status = "timeout"
    p.update({"status": status, "seconds": round(time.monotonic() - start, 3),
              "stderr": err, "stdout_tail": out[-200:]})
    return p


# --- a machine, inside its namespaces ----------------------------------

def machine(machine_path):
    with open(machine_path) as f:
        desc = json.load(f)
    socket.sethostname(desc["name"])
    log = open(desc["log"], "a")
    writing = threading.Lock()

    def note(rec):
        rec["t"] = now()
        with writing:
            log.write(json.dumps(rec) + "\n")
            log.flush()

    try:
        if desc["statd"]:
            # NFS 3 locks need this machine's own rpcbind and rpc.statd; the
            # state directory outlives the machine, as a disk would.
            sh("mount", "-t", "tmpfs", "run", "/run")
            os.makedirs("/run/rpcbind")
            for sub in ("sm", "sm.bak"):
                os.makedirs(os.path.join(desc["statd"], sub), exist_ok=True)
            sh("rpcbind", "-w")
            sh("rpc.statd", "-L", "-P", desc["statd"])
            if desc["mode"] == "return":
                # Back from the dead: tell the servers it watched.
                sh("sm-notify", "-f", "-P", desc["statd"])
        kind, source, options = desc["mount"]
        os.makedirs("/mnt/m", exist_ok=True)
        sh("mount", "-t", kind, "-o", options, source, "/mnt/m")
        d = os.path.join("/mnt/m", desc["dir"])
        if desc["mode"] == "return":
            p = {"kind": "setup", "line": 3, "index": 0, "value": "v3BACK%d" % desc["k"]}
            proc, stdin = spawn(p, d)
            note({"returned run": finish(proc, stdin, p, time.monotonic(), timeout=90)})
            subprocess.run(["umount", "-l", "/mnt/m"], timeout=30)
            return
        dying(desc, d, note)
    except Exception as e:  # noqa: BLE001 -- told to the controller
        note({"error": "%s: %s" % (type(e).__name__, e)})


def dying(desc, d, note):
    rng = random.Random(desc["seed"])
    key = lock_key(os.path.join(d, ".alias.cfg.lock"))
    # A door reads the file meanwhile: on NFS 4 this machine then holds a
    # delegation of it now and then.
    door = subprocess.Popen(["sh", "-c", "while :; do cat alias.cfg >/dev/null; sleep 0.05; done"],
                            cwd=d, user=rounds.USER, group=rounds.USER, extra_groups=[],
                            start_new_session=True)
    state = {"proc": None, "saves": 0, "killed": False}
    guard = threading.Lock()
    warm = rng.randint(1, 3)

    def cut():
        flags_path = "/sys/class/net/%s/flags" % desc["ifname"]
        with open(flags_path) as f:
            flags = int(f.read(), 16)
        with open(flags_path, "w") as f:
            f.write("0x%x" % (flags & ~1))

    def killer():
        while state["saves"] < warm:
            time.sleep(0.005)
        if desc["way"] == "window":
            deadline = time.monotonic() + 30
            while not locks_on(key) and time.monotonic() < deadline:
                time.sleep(0.0003)
            time.sleep(rng.uniform(0, 0.012))
        else:
            time.sleep(rng.uniform(0, 1.5))
        cut()
        held = bool(locks_on(key))
        with guard:
            state["killed"] = True
            proc = state["proc"]
        if proc is not None:
            proc.kill()
        try:
            os.killpg(door.pid, signal.SIGKILL)
        except OSError:
            pass
        note({"killed": desc["way"], "held by this machine at its death": held,
              "in a run": proc is not None})

    threading.Thread(target=killer, daemon=True).start()
    i = 0
    while not state["killed"]:
        p = saves_plan(desc["k"], i)
        start = time.monotonic()
        note({"start": i, "kind": p["kind"], "line": p["line"], "value": p["value"]})
        proc, stdin = spawn(p, d)
        with guard:
            state["proc"] = proc
            if state["killed"]:
                proc.kill()
        finish(proc, stdin, p, start)
        state["proc"] = None
        note({"end": i, "status": p["status"], "seconds": p["seconds"], "stderr": p["stderr"]})
        state["saves"] += 1
        i += 1
    # Dead, it stays so until the node powers off: ending it would tear
    # down its mount namespace, and Debian 12's kernel, unmounting a cifs
    # whose server it can no longer reach with a file still in use there,
    # hits a BUG (fs/super.c, "Busy inodes after unmount") that hangs the
    # node's next cases (seen on 2 cores).
    while True:
        time.sleep(3600)


# --- the case on each node ---------------------------------------------

class KillCase(rounds.Case):
    def __init__(self, name, node):
        super().__init__(name, node)
        self.kl = CASES[name]
        self.sync = "/vm/sync/%s" % name

    # The case's waves, the first VM_KILL_WAVES of them where that is set.
    def waves(self):
        return self.kl["waves"][:self.s.get("kill_waves") or None]

    def machine_of(self, w, j):
        k = self.kl["first"] + w * DIRS + (j - 1)
        return {"k": k, "name": "m%d" % k, "ip": "10.0.2.%d" % k, "dir": "d%d" % j,
                "mac": "52:54:00:00:01:%02x" % k, "ifname": "mv%d" % k}

    def go(self):
        try:
            self.barrier("start")
            if self.node == 1:
                self.server_side()
            else:
                self.machines_side()
        except Exception as e:  # noqa: BLE001 -- told to the host, then the next case
            self.meta["error"] = "%s: %s" % (type(e).__name__, e)
            with open("/vm/sync/%s.abort.%d" % (self.name, self.node), "w"):
                pass
        if self.node == 1:
            self.set_server(self.server_before)
            try:
                self.umount()
            except Exception:  # noqa: BLE001
                pass
        with open(self.out + "/meta.json", "w") as f:
            json.dump(self.meta, f, indent=1)
        with open(self.out + "/done", "w"):
            pass

    # --- node 1: the server, and the next saves after each death --------

    def kind(self):
        return self.kl["mount"]

    def server_side(self):
        for n in os.listdir(rounds.EXPORT):
            subprocess.run(["rm", "-rf", os.path.join(rounds.EXPORT, n)], timeout=60)
        for j in range(1, DIRS + 1):
            self.prepare(os.path.join(rounds.EXPORT, "d%d" % j))
        with open("/proc/fs/nfsd/nfsv4leasetime") as f:
            self.meta["lease seconds"] = int(f.read())
        self.mount()
        # The lock files, made by a first run in each directory.
        for j in range(1, DIRS + 1):
            p = {"kind": "nodefix", "line": 2, "index": 0, "pcbdir": "\\FIRST", "value": "D:\\FIRST"}
            self.one_run(p, os.path.join(rounds.MOUNT, "d%d" % j))
            if p["status"] != 0:
                raise rounds.Abort("the first nodefix in d%d: %s" % (j, p["stderr"].strip()))
        self.barrier("prepared")
        with open(self.out + "/kills.jsonl", "w") as log:
            for w, server in enumerate(self.waves()):
                self.set_server(server)
                befores = {j: self.server_file(j) for j in range(1, DIRS + 1)}
                self.barrier("w%d" % w)
                results = {}
                threads = [threading.Thread(target=self.after_death,
                                            args=(w, j, befores[j], results))
                           for j in range(1, DIRS + 1)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                for j in range(1, DIRS + 1):
                    rec = results.get(j, {"error": "no record"})
                    rec.update({"wave": w, "dir": j, "server": server})
                    log.write(json.dumps(rec) + "\n")
                log.flush()
                self.barrier("w%d-done" % w, timeout=600)
        d = rounds.EXPORT
        self.meta["left"] = {"d%d/%s" % (j, n): os.lstat(os.path.join(d, "d%d" % j, n)).st_size
                             for j in range(1, DIRS + 1)
                             for n in os.listdir(os.path.join(d, "d%d" % j)) if n != "alias.cfg"}

    def server_file(self, j):
        try:
            with open(os.path.join(rounds.EXPORT, "d%d" % j, "alias.cfg"), "rb") as f:
                return f.read().decode("latin-1")
        except OSError as e:
            return "(%s)" % e

    def server_locks(self, j):
        d = os.path.join(rounds.EXPORT, "d%d" % j)
        return {"lock file": locks_on(lock_key(os.path.join(d, ".alias.cfg.lock"))),
                "file": locks_on(lock_key(os.path.join(d, "alias.cfg")))}

    def free_on_server(self, s):
        if self.kind()[0] == "cifs":
            r = rounds.run(["smbcontrol", "smbd", "kill-client-ip", s["ip"]])
        else:
            # knfsd's lock manager drops the locks that clients hold on the
            # export's file system (unlock_ip would take the server's own
            # address, not a client's).
            r = rounds.run(["sh", "-c", "echo %s >/proc/fs/nfsd/unlock_filesystem" % rounds.EXPORT])
        return (r.stderr or r.stdout).strip() or "done"

    def after_death(self, w, j, before, results):
        s = self.machine_of(w, j)
        rec = {"k": s["k"], "way": self.kl["ways"][j - 1], "before": before}
        results[j] = rec
        killed = wait_json("%s.%d.killed" % (self.sync, s["k"]), 120)
        if killed is None:
            rec["error"] = "machine %s did not die" % s["name"]
            return
        t0 = time.monotonic()
        rec["death"] = killed
        rec["after death"] = self.server_file(j)
        rec["server's locks after death"] = self.server_locks(j)
        free = self.kl["frees"][j - 1]
        rec["frees"] = free
        runs = rec["next runs"] = []
        d = os.path.join(rounds.MOUNT, "d%d" % j)

        def next_runs(until):
            while time.monotonic() < until:
                i = len(runs)
                if i % 2 == 0:
                    p = {"kind": "setup", "line": 7, "index": i, "value": "v7K%dS%d" % (s["k"], i)}
                else:
                    p = {"kind": "nodefix", "line": 2, "index": i, "pcbdir": "\\K%dS%d" % (s["k"], i),
                         "value": "D:\\K%dS%d" % (s["k"], i)}
                p["started"] = round(time.monotonic() - t0, 3)
                start = time.monotonic()
                proc, stdin = spawn(p, d)
                p["waited in"] = {}
                watcher = threading.Thread(target=rounds.sampled, args=(proc, p["waited in"]))
                watcher.start()
                finish(proc, stdin, p, start)
                watcher.join()
                runs.append(p)
                if p["status"] == 0:
                    return True
            return False

        returned = False
        # The lease is waited out whole (twice, and a run refused at its
        # 10 s) before the machine's return frees what it held.
        lease = self.meta["lease seconds"]
        saved = next_runs(t0 + (max(AFTER, 2 * lease + 15) if free == "lease"
                                else self.s.get("kill_watch", 20)))
        if not saved:
            rec["freed at"] = round(time.monotonic() - t0, 3)
            if free == "server":
                rec["freed by"] = "the server: " + self.free_on_server(s)
            else:
                rec["freed by"] = "the machine's return"
                rec["return"] = self.come_back(s)
                returned = True
            saved = next_runs(time.monotonic() + AFTER)
        if not returned:
            rec["return"] = self.come_back(s)
        rec["final"] = self.server_file(j)

    def come_back(self, s):
        write_json("%s.%d.return" % (self.sync, s["k"]), {})
        back = wait_json("%s.%d.returned" % (self.sync, s["k"]), 150)
        return back if back is not None else {"error": "the machine did not come back"}

    # --- node 2: the dying machines ------------------------------------

    def machines_side(self):
        nic = [n for n in sorted(os.listdir("/sys/class/net")) if n != "lo"][0]
        sh("modprobe", "macvlan")
        # Frames for the machines' own MACs are taken in too.
        sh("ip", "link", "set", nic, "promisc", "on")
        os.makedirs("/var/tmp/machines", exist_ok=True)
        with open("/etc/hosts", "a") as f:
            for w in range(len(self.waves())):
                for j in range(1, DIRS + 1):
                    s = self.machine_of(w, j)
                    f.write("%s %s\n" % (s["ip"], s["name"]))
        self.barrier("prepared")
        # The dead machines are left as they died, to the node's power-off
        # (see dying).
        for w in range(len(self.waves())):
            self.barrier("w%d" % w)
            machines = [self.machine_of(w, j) for j in range(1, DIRS + 1)]
            for s in machines:
                self.machine_up(nic, s, "die")
            threads = [threading.Thread(target=self.see_death_and_return, args=(nic, s))
                       for s in machines]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.barrier("w%d-done" % w, timeout=600)

    def machine_up(self, nic, s, mode):
        s = dict(s)
        ns = "%s%s" % (s["name"], "r" if mode == "return" else "")
        sh("ip", "netns", "add", ns)
        sh("ip", "link", "add", "link", nic, "name", s["ifname"], "address", s["mac"],
           "type", "macvlan", "mode", "bridge")
        sh("ip", "link", "set", s["ifname"], "netns", ns)
        sh("ip", "-n", ns, "addr", "add", s["ip"] + "/24", "dev", s["ifname"])
        sh("ip", "-n", ns, "link", "set", "lo", "up")
        sh("ip", "-n", ns, "link", "set", s["ifname"], "up")
        s.update({"mode": mode, "mount": self.kl["mount"], "way": self.kl["ways"][int(s["dir"][1:]) - 1],
                  "seed": s["k"], "log": "%s/m%d.jsonl" % (self.out, s["k"]),
                  "statd": "/var/tmp/machines/%s" % s["name"]
                  if self.kl["mount"][2].startswith("vers=3") else ""})
        path = "/var/tmp/machines/%s.%s.json" % (s["name"], mode)
        write_json(path, s)
        return subprocess.Popen(["ip", "netns", "exec", ns, "unshare", "--uts", "python3",
                                 os.path.abspath(__file__), "machine", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def machine_log(self, s):
        try:
            with open("%s/m%d.jsonl" % (self.out, s["k"])) as f:
                return [json.loads(l) for l in f if l.strip()]
        except (OSError, ValueError):
            return []

    def see_death_and_return(self, nic, s):
        deadline = time.monotonic() + 90
        death = None
        while death is None and time.monotonic() < deadline:
            for rec in self.machine_log(s):
                if "killed" in rec or "error" in rec:
                    death = rec
            time.sleep(0.02)
        write_json("%s.%d.killed" % (self.sync, s["k"]),
                   death if death is not None else {"error": "no death within 90 s"})
        if wait_json("%s.%d.return" % (self.sync, s["k"]), 300) is None:
            return
        # The dead machine's namespace goes first: the address is free again.
        subprocess.run(["ip", "netns", "del", s["name"]], timeout=30)
        back = {"error": "no run after its return"}
        try:
            proc = self.machine_up(nic, s, "return")
            proc.wait(timeout=120)
            for rec in self.machine_log(s):
                if "returned run" in rec or ("error" in rec and rec["t"] > time.time() - 130):
                    back = rec
        except Exception as e:  # noqa: BLE001
            back = {"error": "%s: %s" % (type(e).__name__, e)}
        write_json("%s.%d.returned" % (self.sync, s["k"]), back)
        subprocess.run(["ip", "netns", "del", s["name"] + "r"], timeout=30)


if __name__ == "__main__":
    if sys.argv[1] == "machine":
        machine(sys.argv[2])
