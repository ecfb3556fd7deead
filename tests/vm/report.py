#!/usr/bin/env python3
# Judges what the virtual machines of scripts/test-shares-vm saw.
#   report.py OUT CASE        one line: the case's verdict and its faults
#   report.py OUT --all C...  the figures of every case, then the count line
#
# A save is lost where no order of the runs that exited 0 gives the file
# that a round ended with.  Each run sets one line (a setup its field, a
# nodefix line 2) and must keep every other line as the file holds it under
# the lock, so runs in any order leave each line with the value of the last
# run, in lock order, that set it.  In every round each value is new (it
# names the round and the node), so the file after the round is explained
# by some order exactly when every line that a run set (and exited 0) holds
# the value of one of those runs, and every other line holds what it held
# after the round before.  Each line that breaks this is one save lost at
# least (the last writer's, whichever it was); a line that one run alone set
# (most fields) is that run's save lost.  A run that failed must change
# nothing, so its value is never a line's value.
import json
import os
import re
import statistics
import sys

BASE = ["GAP", "C:\\OLD", "Corvane BBS", "Jane Sysop", "38400", "kept",
        "bbs.example.org", "5", "C:\\PCB\\UUCP\\"]
SAFE = ("local", "nfs4", "nfs3", "smb3", "smb3_nolease", "mixed")
WARNS = ("nolock", "local_lock", "nobrl")
# The servers restart in the middle of these: a run may fail, saying why,
# and a door's read may fail while the server is away.
RESTARTS = ("restart_nfs4", "restart_smb3")
# A system call's own words for a server that went away, which a run that
# failed must put in words of its own (what happened, and what the file
# holds now).
RAW = re.compile(r"Resource temporarily unavailable|Bad file descriptor|Input/output error|"
                 r"Connection reset|Transport endpoint|Host is down")
# How a run says that the server went away (the system's words then follow
# in brackets).
GONE = re.compile(os.environ.get("VM_GONE_PATTERN", r"server went away"))
# A run refused because a dead machine held the lock says that the holder
# may be another machine that stopped.
DEAD_HOLDER = re.compile(os.environ.get("VM_DEAD_HOLDER_PATTERN", r"machine"))
# The note beside a refusal that names who may hold the lock.
DEAD_HOLDER_NOTE = re.compile(r"the holder may be a machine that stopped")
# Checks that the programs do not pass yet: shown as pending, not failed.
#   told waits    a run that waited in a call on the server says so
#   raw words     a run failed by a server gone away says it in words
#   dead holder   a refusal after a machine's death names that cause
PENDING = set()


def check(faults, pending, name, text):
    (pending if name in PENDING else faults).append(text)
WARNING = re.compile(os.environ.get(
    "VM_WARNING_PATTERN", "does not reach other machines|going on without the lock"))
# The runs alone on a share may take, in their median, this many times the
# median of the same runs on the nodes' own disks, timed side by side (each
# run alone on the share is followed by one on the node's disk, under the
# same load), and in any case this many seconds more (under emulation each
# of the share's round trips costs a few milliseconds; a second more is what
# a sysop would notice), before they are too slow.  A single slow run is a
# figure: one machine loaded a moment is no fault of the share.
SLOWER = float(os.environ.get("VM_SLOWER", "5"))
SLACK = float(os.environ.get("VM_SLACK", "1"))


def load(out, case, node):
    d = os.path.join(out, case, "node%d" % node)
    meta, runs, finals = {}, [], []
    try:
        with open(os.path.join(d, "meta.json")) as f:
            meta = json.load(f)
    except (OSError, ValueError):
        meta = {"error": "no figures from node %d" % node}
    for name, into in (("runs.jsonl", runs), ("finals.jsonl", finals)):
        try:
            with open(os.path.join(d, name)) as f:
                into.extend(json.loads(l) for l in f if l.strip())
        except OSError:
            pass
    return meta, runs, finals


def lines_of(text):
    parts = text.split("\r\n")
    return parts[:9] if len(parts) == 10 and parts[-1] == "" else None


def door_lines(text):
    """The nine lines a door reads, or None, and the bytes after them,
    which it does not read."""
    parts = text.split("\r\n")
    if len(parts) < 10 or "\0" in "".join(parts[:9]):
        return None, ""
    return parts[:9], "\r\n".join(parts[9:])


def judge_rounds(runs, finals):
    """Saves lost, changes that no run that exited 0 made, bad rounds."""
    lost, ghost, failed_kept, bad = [], [], [], []
    prev = list(BASE)
    by_round = {}
    for p in runs:
        by_round.setdefault(p["round"], []).append(p)
    for fin in sorted(finals, key=lambda x: x["round"]):
        r = fin["round"]
        lines = lines_of(fin["bytes"]) if "bytes" in fin else None
        mine = by_round.get(r, [])
        if lines is None:
            bad.append("round %d: the file %s" % (
                r, "was " + fin["error"] if "error" in fin else "was not nine whole lines"))
            lost.extend((r, p["line"], "-") for p in mine if p["status"] == 0)
            continue
        for line in range(1, 10):
            ok = {p["value"] for p in mine if p["line"] == line and p["status"] == 0}
            failed = {p["value"] for p in mine if p["line"] == line and p["status"] != 0}
            got = lines[line - 1]
            if ok:
                if got not in ok:
                    lost.append((r, line, got))
            elif got != prev[line - 1]:
                (failed_kept if got in failed else ghost).append((r, line, got))
        prev = lines
    return lost, ghost, failed_kept, bad


def seconds(runs):
    t = sorted(p["seconds"] for p in runs)
    if not t:
        return None
    return (t[0], statistics.median(t), t[-1])


def fmt_times(t):
    return "-" if t is None else "%.2f/%.2f/%.2f" % t


class Figures:
    pass


def figures(out, case):
    f = Figures()
    f.case = case
    metas, runs, finals = {}, {}, {}
    side = []
    for n in (1, 2):
        metas[n], runs[n], finals[n] = load(out, case, n)
        side += [p for p in runs[n] if p.get("side")]
        runs[n] = [p for p in runs[n] if not p.get("side")]
    shared = case != "local"
    f.errors = ["node %d: %s" % (n, metas[n]["error"]) for n in (1, 2) if "error" in metas[n]]
    all_runs = runs[1] + runs[2]
    f.runs = len(all_runs)
    # A round with more than one run is one of runs at once; the rest ran alone.
    count = {}
    for p in all_runs:
        count[(p["round"], p["node"] if not shared else 0)] = count.get(
            (p["round"], p["node"] if not shared else 0), 0) + 1
    at_once = [p for p in all_runs if count[(p["round"], p["node"] if not shared else 0)] > 1]
    alone = [p for p in all_runs if count[(p["round"], p["node"] if not shared else 0)] == 1]
    f.nonzero = {}
    for p in all_runs:
        if p["status"] != 0:
            # The line that says why: on a mount whose locks stay on the
            # machine the first is the note that says so.
            why = reason_of(p) or "(nothing on standard error; its output ended: %r)" % (
                " ".join(p.get("stdout_tail", "").split())[-80:])
            key = "%s %s: %s" % (p["kind"], p["status"], why[:140])
            f.nonzero[key] = f.nonzero.get(key, 0) + 1
    f.ok_runs = sum(1 for p in all_runs if p["status"] == 0)
    groups = [(runs[1] + runs[2], finals[1])] if shared else [(runs[1], finals[1]),
                                                              (runs[2], finals[2])]
    f.lost, f.ghost, f.failed_kept, f.bad_rounds = [], [], [], []
    for g_runs, g_finals in groups:
        lost, ghost, failed_kept, bad = judge_rounds(g_runs, g_finals)
        f.lost += lost
        f.ghost += ghost
        f.failed_kept += failed_kept
        f.bad_rounds += bad
    f.lost_setup = sum(1 for x in f.lost if x[1] != 2)
    f.lost_nodefix = sum(1 for x in f.lost if x[1] == 2)
    # Door reads, both nodes.
    f.reads = {}
    values = set(BASE) | {p["value"] for p in all_runs}
    f.foreign = set()
    for n in (1, 2):
        d = metas[n].get("door", {})
        for k, v in d.get("counts", {}).items():
            f.reads[k] = f.reads.get(k, 0) + v
        for vals in d.get("seen", {}).values():
            f.foreign.update(v for v in vals if v not in values)
    f.read_total = sum(f.reads.values())
    f.read_tail = f.reads.get("nine whole lines, then an older tail", 0)
    f.read_torn = f.reads.get("not nine whole lines", 0)
    f.read_bad = (f.read_total - f.reads.get("nine whole lines", 0) - f.read_tail -
                  f.read_torn)
    # Listings of the directory that holds the file.
    listers = [1] if shared else [1, 2]
    f.listings = sum(metas[n].get("listing", {}).get("listings", 0) for n in listers)
    f.without = sum(metas[n].get("listing", {}).get("without the file", 0) for n in listers)
    f.names_seen = sorted({x for n in listers
                           for x in metas[n].get("listing", {}).get("other names seen", [])})
    # Files left: the empty lock file may stay, nothing else.
    f.left = sorted("%s (%d bytes)" % (name, size) for n in listers
                    for name, size in metas[n].get("left", {}).items()
                    if not (name == ".alias.cfg.lock" and size == 0))
    f.modes = []
    for n in (1, 2):
        m = metas[n]
        for suffix, shown in (("", ""), (", as this node sees it", " (its view)")):
            if not suffix and n == 2 and shared:
                continue  # the file is on node 1's disk
            a, b = m.get("mode before" + suffix), m.get("mode after" + suffix)
            if a is not None and a != b:
                f.modes.append("node %d%s: %s became %s" % (n, shown, a, b))
    f.mode_before = metas[1].get("mode before", "?")
    f.mode_after = metas[1].get("mode after", "?")
    f.times_at_once = seconds(at_once)
    f.times_alone = seconds(alone)
    f.solo_median = f.times_alone[1] if f.times_alone else None
    f.times_side = seconds(side)
    f.slow = []
    f.limit = None
    f.too_slow = None
    if f.times_side and f.times_alone:
        here = f.times_side[1]
        f.limit = max(SLOWER * here, here + SLACK)
        f.slow = [p for p in alone if p["seconds"] > f.limit]
        if f.solo_median > f.limit:
            f.too_slow = "runs alone took %.2f s in their median, more than %.2f s (%.2f s on " \
                         "the nodes' own disks, side by side)" % (f.solo_median, f.limit, here)
    f.silent = [p for p in all_runs if p["seconds"] > TOLD_AFTER and not [
        l for l in p["stderr"].splitlines() if l.strip() and not WARNING.search(l)]]
    f.warned = sum(1 for p in all_runs
                   if sum(1 for l in p["stderr"].splitlines() if WARNING.search(l)) == 1)
    f.rounds_seconds = max((metas[n].get("rounds seconds", 0) for n in (1, 2)), default=0)
    f.meta = metas
    verdict(f)
    return f


def verdict(f):
    faults = list(f.errors)
    f.pending = []
    if f.case == "root_squash":
        m = f.meta[2]
        if m.get("changed"):
            faults.append("the directory or the file changed")
        if not m.get("root runs"):
            faults.append("root ran nothing")
        f.faults = faults
        f.passed = not faults
        return
    if f.runs == 0:
        faults.append("no runs")
    for n in (1, 2):
        if not f.errors and "counts" not in f.meta[n].get("door", {}):
            faults.append("no figures from node %d's door" % n)
    if f.case in WARNS:
        if f.warned != f.runs:
            faults.append("%d of %d runs said in one line that the lock stays on the machine"
                          % (f.warned, f.runs))
    else:
        if f.lost:
            faults.append("%d saves lost" % len(f.lost))
        # A lock held past the 10 s wait is refused in words and changes
        # nothing: no fault of the share, a figure (SMB's saves wait for
        # the other client's lease breaks, and under emulation one can take
        # that long).
        failed = sum(v for k, v in f.nonzero.items() if LOCK_HELD not in k)
        if f.case in RESTARTS:
            # While the server restarts a run may fail, but it says why.
            failed = sum(v for k, v in f.nonzero.items() if "(nothing on standard error" in k)
        if failed:
            faults.append("%d runs failed" % failed)
        raw = sum(v for k, v in f.nonzero.items() if RAW.search(k) and not GONE.search(k))
        if raw:
            check(faults, f.pending, "raw words",
                  "%d failed runs gave only the system's words for the server gone" % raw)
        if f.silent:
            check(faults, f.pending, "told waits",
                  "%d runs waited over %g s, in a call on the server, without a word" % (
                      len(f.silent), TOLD_AFTER))
        if f.read_bad and f.case not in RESTARTS:
            faults.append("%d door reads failed" % f.read_bad)
        # A client takes the size at its open and the bytes a moment later:
        # a save that grew the file in one step between the two had the
        # door read its last line cut at the old size.
        if f.read_torn:
            faults.append("%d door reads torn (not nine whole lines)" % f.read_torn)
        if f.foreign:
            faults.append("the door read values no run wrote")
        if f.without:
            faults.append("%d listings without the file" % f.without)
        if f.left:
            faults.append("left: " + ", ".join(f.left[:4]))
        if f.modes:
            faults.append("; ".join(f.modes))
        if f.ghost or f.failed_kept:
            faults.append("%d lines changed by no run that exited 0"
                          % (len(f.ghost) + len(f.failed_kept)))
        if f.bad_rounds:
            faults.append(f.bad_rounds[0])
        if f.too_slow:
            faults.append(f.too_slow)
        if f.times_alone and not f.times_side and f.case != "local":
            faults.append("no runs on the nodes' own disks to time the runs alone against")
    f.faults = faults
    f.passed = not faults


def one_line(f):
    notes = ["waits for the programs: " + p for p in getattr(f, "pending", [])]
    if getattr(f, "slow", None):
        # On SMB with leases a run alone now and then waits seconds in its
        # open, inside samba, for another client's lease break: a figure.
        notes.append("figures: %d runs alone took more than %.2f s (%s)" % (
            len(f.slow), f.limit, ", ".join("%.2f" % p["seconds"] for p in f.slow[:3])))
    return "%s: %s%s%s" % (f.case, "ok" if f.passed else "FAILED",
                           "" if f.passed else " (" + "; ".join(f.faults) + ")",
                           "".join("; " + n for n in notes))


def reads_cell(f):
    parts = ["%d read" % f.read_total]
    names = {"not nine whole lines": "torn",
             "nine whole lines, then an older tail": "with an older tail"}
    parts += ["%s %d" % (names.get(k, k), v)
              for k, v in sorted(f.reads.items()) if k != "nine whole lines"]
    return ", ".join(parts)


def table(fs):
    rows = [
        ("verdict", lambda f: "ok" if f.passed else "FAILED"),
        ("runs (exited 0)", lambda f: "%d (%d)" % (f.runs, f.ok_runs)),
        ("saves lost", lambda f: "%d (setup %d, nodefix %d)" % (
            len(f.lost), f.lost_setup, f.lost_nodefix)),
        ("door reads, failed, torn", reads_cell),
        ("listings without file", lambda f: "%d of %d" % (f.without, f.listings)),
        ("files left", lambda f: str(len(f.left))),
        ("mode before/after", lambda f: "%s/%s" % (f.mode_before, f.mode_after)),
        ("runs warned", lambda f: "%d of %d" % (f.warned, f.runs)),
        ("s at once min/med/max", lambda f: fmt_times(f.times_at_once)),
        ("s alone min/med/max", lambda f: fmt_times(f.times_alone) + (
            "" if f.limit is None else " (median limit %.2f)" % f.limit)),
        ("s on own disk, beside", lambda f: fmt_times(f.times_side)),
        ("waited > %g s, no word" % TOLD_AFTER, lambda f: "%d%s" % (len(f.silent), (
            " (%s s)" % span([p["seconds"] for p in f.silent])) if f.silent else "")),
        ("rounds took s", lambda f: "%.0f" % f.rounds_seconds),
    ]
    fs = [f for f in fs if f.case != "root_squash"]
    width = max(len(r[0]) for r in rows)
    for f in fs:
        for name, cell in rows:
            print("  %-*s  %s" % (width, name, cell(f)) if name != "verdict" else
                  "  %s: %s" % (f.case, cell(f)))
        details(f)


def details(f):
    for p in f.silent[:3]:
        calls = sorted(p.get("waited in", {}).items(), key=lambda x: -x[1])
        print("    waited %.1f s without a word (%s %s), in: %s" % (
            p["seconds"], p["kind"], p["status"],
            ", ".join("%s %.1f s" % (c, SAMPLE * n) for c, n in calls[:4]) or "-"))
    for k, v in sorted(f.nonzero.items()):
        print("    non-zero exit, %d x %s" % (v, k))
    for r, line, got in f.lost[:6]:
        print("    lost: round %d, line %d holds %r" % (r, line, got))
    if len(f.lost) > 6:
        print("    lost: ... %d more" % (len(f.lost) - 6))
    for what, xs in (("changed by no run", f.ghost), ("a failed run's value kept", f.failed_kept)):
        for r, line, got in xs[:3]:
            print("    %s: round %d, line %d holds %r" % (what, r, line, got))
    for b in f.bad_rounds[:3]:
        print("    " + b)
    if f.left:
        print("    left in the directory: " + ", ".join(f.left[:8]))
    if f.names_seen:
        shown = f.names_seen[:4]
        print("    other names seen in listings (%d): %s%s" % (
            len(f.names_seen), ", ".join(shown), ", ..." if len(f.names_seen) > 4 else ""))
    for n in (1, 2):
        for e in f.meta[n].get("door", {}).get("examples", [])[:2]:
            print("    node %d: a torn door read: %r" % (n, e))
        for e in f.meta[n].get("door", {}).get("failures", [])[:3]:
            print("    node %d: a door read failed: %s" % (n, e))
    if f.foreign:
        print("    door read values no run wrote: " + ", ".join(repr(v) for v in sorted(f.foreign)[:4]))
    for m in f.modes:
        print("    mode: " + m)
    for e in f.errors:
        print("    error: " + e)
    said = f.meta[1].get("samba said", [])
    if said:
        print("    samba logged %d%s lines of breaks and timeouts, as: %s" % (
            len(said), " (or more)" if len(said) >= 20 else "", " | ".join(said[:2])))
    for r in f.meta[1].get("restarts", []):
        print("    servers restarted in round %d (%.1f s)%s" % (
            r["round"], r["seconds"], ": " + "; ".join(r["said"]) if r["said"] else ""))
    for n in (1, 2):
        for what in ("unmount", "door hung", "listing hung"):
            if what in f.meta[n]:
                print("    node %d: %s: %s" % (n, what.split()[0], f.meta[n][what]))
    for n in (1, 2):
        mount = f.meta[n].get("mount")
        if mount:
            print("    node %d: %s" % (n, mount if isinstance(mount, str) else mount[0]))


def root_report(f):
    m = f.meta[2]
    print("  root_squash: %s" % ("ok" if f.passed else "FAILED: " + "; ".join(f.faults)))
    for p in m.get("root runs", []):
        said = " / ".join(l.strip() for l in p["stderr"].splitlines() if l.strip())[:300]
        print("    root ran %s: status %s; said: %s" % (p["kind"], p["status"], said or "(nothing)"))
    if "before" in m:
        print("    directory before: %s" % json.dumps(m["before"]["entries"]))
        print("    directory after:  %s" % json.dumps(m["after"]["entries"]))
        print("    file unchanged: %s" % (m["before"]["file"] == m["after"]["file"]))
    for e in f.errors:
        print("    error: " + e)


# --- the cases in which a node dies in the middle of its saves ----------

KILLS = ("kill_nfs4", "kill_nfs3", "kill_smb3")
# A run waits for a lock held elsewhere within its budget of 10 s, and
# then says so; a run longer than that and a run alone waited in a call
# that the server kept waiting, and must have said so on standard error.
TOLD_AFTER = float(os.environ.get("VM_TOLD_AFTER", "11"))
# Where a run's calls are sampled (the kill cases' next runs, every 0.2 s),
# one call seen waiting this long in the kernel must have been told too.
TOLD_CALL = 4.0
SAMPLE = 0.2
OWN_PAUSES = ("running", "clock_nanosleep", "nanosleep", "?")
LOCK_HELD = "holds the lock on"


def read_jsonl(path):
    try:
        with open(path) as f:
            return [json.loads(l) for l in f if l.strip()]
    except (OSError, ValueError):
        return []


# The line with which a run tells that a call of it waits on the server.
TOLD = re.compile(os.environ.get("VM_TOLD_PATTERN", "has waited on the server"))


def reason_of(p):
    """The line of a run's standard error that says why it failed: not the
    note that its lock stays on the machine, not the line that told of a
    long wait, not the nine lines it would have written."""
    lines = [l.strip() for l in p.get("stderr", "").splitlines() if l.strip()]
    for l in lines:
        if l.startswith(("setup:", "nodefix:")) and not any(
                x.search(l) for x in (WARNING, TOLD, DEAD_HOLDER_NOTE)):
            return l
    return lines[0] if lines else ""


def dying_runs(log):
    """The dying machine's runs, in order, up to its death: index -> run."""
    runs, death = {}, None
    for rec in log:
        if "killed" in rec:
            death = rec
        elif "start" in rec and death is None:
            runs[rec["start"]] = dict(rec)
        elif "end" in rec and rec["end"] in runs:
            runs[rec["end"]].update(rec)
    return runs, death


def judge_death(rec, log):
    """Faults of one death, and its figures."""
    faults, fig = [], {}
    k = rec.get("k")
    if "error" in rec:
        return ["machine %s: %s" % (k, rec["error"])], fig
    runs, _ = dying_runs(log)
    errors = [r["error"] for r in log if "error" in r]
    if errors:
        faults.append("machine %d: %s" % (k, errors[0]))
    before = lines_of(rec["before"])
    if before is None:
        return ["machine %d: the file before its saves was not nine whole lines" % k], fig
    allowed = [{v} for v in before]
    for i in sorted(runs):
        r = runs[i]
        line = r["line"] - 1
        if r.get("status") == 0:
            allowed[line] = {r["value"]}
        else:
            if r.get("status") not in (None, -9):
                faults.append("machine %d: its run %d failed before its death: %s"
                              % (k, i, reason_of(r) or "(nothing said)"))
            allowed[line].add(r["value"])
    # A save that dies after making the file longer and before its lines
    # are written leaves the old lines with zeros after them: the door
    # reads the nine old lines, and the next save cuts the rest.
    after, tail = door_lines(rec["after death"])
    fig["tail"] = tail
    if after is None:
        faults.append("machine %d: after its death the file was not nine whole lines: %r"
                      % (k, rec["after death"][-60:]))
    else:
        for i, (got, ok) in enumerate(zip(after, allowed)):
            if got not in ok:
                faults.append("machine %d: after its death line %d holds %r, neither old nor new"
                              % (k, i + 1, got))
    death = rec["death"]
    locks = rec.get("server's locks after death", {})
    fig["way"] = rec["way"]
    fig["held"] = bool(locks.get("lock file"))
    fig["delegation"] = any(x.startswith("DELEG") for x in locks.get("file", []))
    fig["saves before"] = sum(1 for r in runs.values() if r.get("status") == 0)
    fig["in a run"] = death.get("in a run")
    # The next runs on node 1: each one that failed says why; the first that
    # saved ends the wait.
    nexts = rec.get("next runs", [])
    fig["next"] = nexts
    fig["silent waits"] = [p for p in nexts if not TOLD.search(p["stderr"]) and (
        p["seconds"] > TOLD_AFTER or SAMPLE * sum(
            v for call, v in p.get("waited in", {}).items() if call not in OWN_PAUSES) > TOLD_CALL)]
    saved = [p for p in nexts if p["status"] == 0]
    for p in nexts:
        if p["status"] != 0 and not reason_of(p):
            faults.append("machine %d: a next run failed (%s) and said nothing" % (k, p["status"]))
    fig["unnamed holder"] = [p for p in nexts if LOCK_HELD in reason_of(p) and
                             not DEAD_HOLDER.search(p["stderr"])]
    fig["saved after"] = saved[0]["started"] + saved[0]["seconds"] if saved else None
    if not saved:
        faults.append("machine %d: no next run saved" % k)
    final = lines_of(rec.get("final", ""))
    if final is None:
        faults.append("machine %d: at the end the file was not nine whole lines" % k)
    else:
        for p in nexts:
            got = final[p["line"] - 1]
            if p["status"] == 0 and got != p["value"] and not any(
                    q["line"] == p["line"] for q in nexts[nexts.index(p) + 1:]):
                faults.append("machine %d: the save of a next run was lost (line %d holds %r)"
                              % (k, p["line"], got))
            if p["status"] != 0 and p["value"] in final:
                faults.append("machine %d: a next run that failed changed line %d" % (k, p["line"]))
    fig["frees"] = rec.get("frees")
    fig["freed by"] = rec.get("freed by")
    fig["freed at"] = rec.get("freed at")
    back = rec.get("return", {})
    run = back.get("returned run")
    fig["back"] = run
    if run is None:
        faults.append("machine %d: back, it ran nothing: %s" % (k, back.get("error", "?")))
    elif run["status"] != 0:
        faults.append("machine %d: back, its run failed: %s" % (k, reason_of(run) or "(nothing said)"))
    elif final is not None and final[run["line"] - 1] != run["value"]:
        faults.append("machine %d: back, its save was lost" % k)
    return faults, fig


def kill_figures(out, case):
    f = Figures()
    f.case, f.kills = case, True
    metas = {n: load(out, case, n)[0] for n in (1, 2)}
    f.meta = metas
    f.errors = ["node %d: %s" % (n, metas[n]["error"]) for n in (1, 2) if "error" in metas[n]]
    f.lease = metas[1].get("lease seconds")
    f.deaths = []
    faults = list(f.errors)
    for rec in read_jsonl(os.path.join(out, case, "node1", "kills.jsonl")):
        log = read_jsonl(os.path.join(out, case, "node2", "m%s.jsonl" % rec.get("k")))
        bad, fig = judge_death(rec, log)
        fig.update({"k": rec.get("k"), "wave": rec.get("wave"), "dir": rec.get("dir"),
                    "server": rec.get("server", {}), "faults": bad})
        # The lease ends the dead machine's hold on NFS 4: its lock is
        # free, and a next run saves, within twice the lease and a run.
        if fig.get("frees") == "lease" and fig.get("saved after") is not None and f.lease:
            limit = 2 * f.lease + 5
            if fig["saved after"] > limit:
                bad.append("machine %s: the next save came %.1f s after its death (more than %d s)"
                           % (rec.get("k"), fig["saved after"], limit))
        faults += bad
        f.deaths.append(fig)
    if not f.deaths and not f.errors:
        faults.append("no deaths")
    f.pending = []
    silent = sum(len(d.get("silent waits", [])) for d in f.deaths)
    if silent:
        check(faults, f.pending, "told waits",
              "%d next runs waited in a call on the server without a word" % silent)
    unnamed = sum(len(d.get("unnamed holder", [])) for d in f.deaths)
    if unnamed:
        check(faults, f.pending, "dead holder",
              "%d next runs refused for the lock did not say that its holder may be a machine "
              "that stopped" % unnamed)
    f.left = sorted("%s (%d bytes)" % (n, size) for n, size in metas[1].get("left", {}).items()
                    if not (n.endswith("/.alias.cfg.lock") and size == 0))
    if f.left:
        faults.append("left: " + ", ".join(f.left[:4]))
    f.faults = faults
    f.passed = not faults
    return f


def span(xs):
    xs = sorted(xs)
    if not xs:
        return "-"
    return "%.1f" % xs[0] if len(xs) == 1 else "%.1f-%.1f" % (xs[0], xs[-1])


def kill_report(f):
    print("  %s: %s" % (f.case, "ok" if f.passed else "FAILED"))
    ds = [d for d in f.deaths if "way" in d]
    window = [d for d in ds if d["way"] == "window"]
    rows = [
        ("deaths", "%d (%d inside the locked window, %d at a random moment)" % (
            len(ds), len(window), len(ds) - len(window))),
        ("held at its death", "the lock %d, a delegation %d (as the server's /proc/locks showed)" % (
            sum(1 for d in ds if d["held"]), sum(1 for d in ds if d["delegation"]))),
        ("file after the death", "%d of %d nine whole lines, each old or new%s" % (
            sum(1 for d in ds if not any("after its death" in x for x in d["faults"])), len(ds),
            "; %d with bytes after them (zeros %d), which the next save cut" % (
                sum(1 for d in ds if d.get("tail")),
                sum(1 for d in ds if d.get("tail") and not d["tail"].strip("\0")))
            if any(d.get("tail") for d in ds) else "")),
        ("lease (server)", "%s s" % f.lease),
    ]
    by_free = {}
    for d in ds:
        by_free.setdefault(d["frees"], []).append(d)
    for free, group in sorted(by_free.items()):
        saved = [d["saved after"] for d in group if d["saved after"] is not None]
        if free == "lease":
            back = [d for d in group if d["freed by"]]
            rows.append(("next save after the death", "%s s (%d deaths; held: %s s; neither: %s s%s)" % (
                span(saved), len(group),
                span([d["saved after"] for d in group if d["held"] or d["delegation"]
                      if d["saved after"] is not None]),
                span([d["saved after"] for d in group if not (d["held"] or d["delegation"])
                      if d["saved after"] is not None]),
                "; %d still held after %.0f s, freed by the machine's return" % (
                    len(back), min(d["freed at"] for d in back)) if back else "")))
        else:
            held = [d for d in group if d["freed by"]]
            rows.append(("freed by %s" % ("the server" if free == "server" else "the return"),
                         "%d of %d deaths held it past %d s; saved %s s after the death" % (
                             len(held), len(group), max([d["freed at"] or 0 for d in held] or [0]),
                             span(saved))))
    nexts = [p for d in ds for p in d["next"]]
    refused = [p for p in nexts if p["status"] != 0]
    rows.append(("next runs", "%d, refused %d, %s s each" % (
        len(nexts), len(refused), span([p["seconds"] for p in nexts]))))
    silent = [p for d in ds for p in d["silent waits"]]
    rows.append(("waited on the server, no word", "%d (%s s)" % (
        len(silent), span([p["seconds"] for p in silent]))))
    backs = [d["back"] for d in ds if d.get("back")]
    rows.append(("back, next run saved", "%d of %d (%s s)" % (
        sum(1 for b in backs if b["status"] == 0), len(ds), span([b["seconds"] for b in backs]))))
    width = max(len(r[0]) for r in rows)
    for name, cell in rows:
        print("  %-*s  %s" % (width, name, cell))
    said = {}
    for p in refused:
        key = "%s %s: %s" % (p["kind"], p["status"], reason_of(p)[:140])
        said[key] = said.get(key, 0) + 1
    for key, v in sorted(said.items()):
        print("    a next run failed, %d x %s" % (v, key))
    for d in f.deaths:
        if "way" not in d:
            continue
        nx = ", ".join("%s %.1f s" % ("saved" if p["status"] == 0 else "refused", p["seconds"])
                       for p in d["next"])
        print("    machine %s (wave %s, d%s%s): %s death, %s%s; next: %s%s" % (
            d["k"], d["wave"], d["dir"], ", server " + json.dumps(d["server"]) if d["server"] else "",
            d["way"], "held the lock" if d["held"] else "no lock",
            ", a delegation" if d["delegation"] else "", nx or "none",
            "; freed at %.0f s by %s" % (d["freed at"], d["freed by"]) if d["freed by"] else ""))
    for d in f.deaths:
        for x in d["faults"][:3]:
            print("    fault: " + x)
    for e in f.errors:
        print("    error: " + e)
    for m in f.meta[1].get("mount", [])[:1]:
        print("    node 1: " + m)


def case_figures(out, case):
    return kill_figures(out, case) if case in KILLS else figures(out, case)


def main():
    out = sys.argv[1]
    if sys.argv[2] != "--all":
        f = case_figures(out, sys.argv[2])
        print(one_line(f))
        return
    cases = sys.argv[3:]
    fs = []
    for c in cases:
        if os.path.isdir(os.path.join(out, c)):
            fs.append(case_figures(out, c))
    print("Figures (times in seconds; 'at once': the rounds, 'alone': one run at a time):")
    table([f for f in fs if not getattr(f, "kills", False)])
    for f in fs:
        if f.case == "root_squash":
            root_report(f)
        if getattr(f, "kills", False):
            kill_report(f)
    passed = sum(1 for f in fs if f.passed)
    failed = len(fs) - passed
    missing = [c for c in cases if c not in [f.case for f in fs]]
    for f in fs:
        print("test-shares-vm: " + one_line(f))
    for c in missing:
        print("test-shares-vm: %s: FAILED (no figures: the machines did not get to it)" % c)
    print("test-shares-vm: %d passed, %d failed, 0 skipped" % (passed, failed + len(missing)))
    sys.exit(0 if failed + len(missing) == 0 else 1)


if __name__ == "__main__":
    main()
