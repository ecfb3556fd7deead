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
WARNING = re.compile(os.environ.get(
    "VM_WARNING_PATTERN", "does not reach other machines|going on without the lock"))
# A run alone may take this many times the median of a run alone on the
# machine's own disk, and in any case this many seconds more (under
# emulation each of the share's round trips costs a few milliseconds; a
# second more is what a sysop would notice), before it is too slow.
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


def figures(out, case, local_solo_median=None):
    f = Figures()
    f.case = case
    metas, runs, finals = {}, {}, {}
    for n in (1, 2):
        metas[n], runs[n], finals[n] = load(out, case, n)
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
            # The line of a call that the server kept waiting is no reason.
            said = [l for l in p["stderr"].splitlines()
                    if l.strip() and "has waited on the server" not in l]
            if not said:
                said = ["(nothing on standard error; its output ended: %r)" %
                        " ".join(p.get("stdout_tail", "").split())[-80:]]
            why = said[0]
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
    f.slow = []
    f.limit = None
    if local_solo_median is not None and case != "local":
        limit = max(SLOWER * local_solo_median, local_solo_median + SLACK)
        f.slow = [p for p in alone if p["seconds"] > limit]
        f.limit = limit
    f.warned = sum(1 for p in all_runs
                   if sum(1 for l in p["stderr"].splitlines() if WARNING.search(l)) == 1)
    f.rounds_seconds = max((metas[n].get("rounds seconds", 0) for n in (1, 2)), default=0)
    f.meta = metas
    verdict(f)
    return f


def verdict(f):
    faults = list(f.errors)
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
        failed = sum(v for k, v in f.nonzero.items() if "holds the lock on" not in k)
        if failed:
            faults.append("%d runs failed" % failed)
        if f.read_bad:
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
        if f.slow:
            slow = "%d runs alone took more than %.2f s (%s)" % (
                len(f.slow), f.limit, ", ".join("%.2f" % p["seconds"] for p in f.slow[:3]))
            # Known and open: on SMB with leases a run alone now and then
            # waits seconds in its open, inside samba, for another client's
            # lease break; shown, not a failure.  Without leases
            # (smb3_nolease) a slow run fails.
            if f.case == "smb3":
                known = [getattr(f, "known_open", "")] if getattr(f, "known_open", "") else []
                f.known_open = "; ".join(known + [slow])
            else:
                faults.append(slow)
    f.faults = faults
    f.passed = not faults


def one_line(f):
    known = getattr(f, "known_open", "")
    return "%s: %s%s%s" % (f.case, "ok" if f.passed else "FAILED",
                           "" if f.passed else " (" + "; ".join(f.faults) + ")",
                           "; known open: " + known if known else "")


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
            "" if f.limit is None else " (limit %.2f)" % f.limit)),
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


def local_median(out):
    if not os.path.exists(os.path.join(out, "local", "node1", "meta.json")):
        return None
    return figures(out, "local").solo_median


def main():
    out = sys.argv[1]
    if sys.argv[2] != "--all":
        f = figures(out, sys.argv[2], local_median(out))
        print(one_line(f))
        return
    cases = sys.argv[3:]
    base = local_median(out)
    fs = []
    for c in cases:
        if os.path.isdir(os.path.join(out, c)):
            fs.append(figures(out, c, base))
    print("Figures (times in seconds; 'at once': the rounds, 'alone': one run at a time):")
    table(fs)
    for f in fs:
        if f.case == "root_squash":
            root_report(f)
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
