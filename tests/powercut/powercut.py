#!/usr/bin/env python3
"""Power cuts at every instant of a toss, on a recording disk.

A node (control file, area file, inbound, outbound, two areas with downlinks) is laid on
ext4 over loop devices backed by the recording disk (recdisk.c), which logs every write
and flush the file systems send, in one order for all disks. TICs are hatched, the disks
synced, a mark logged, and the real program tosses them. The log is then replayed onto
fresh images: to each chosen point (every flush and points between), and to torn states
(the last flush plus a random part of the 4 KiB blocks written after it, as a disk with
a volatile cache may leave them). Each state is checked by e2fsck, mounted, and the
program run again (the resume a SysOp's next run is), and then every count is taken:
each TIC imported once with the right bytes, one list line, one index record, every
downlink queued with a whole outgoing TIC, and nothing left in the inbound. A doubled
forward is counted apart: it is the one thing a cut may cost.

Needs root, /dev/fuse, loop devices, mkfs.ext4 and e2fsck; exits 77 when it cannot run.
"""
import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import zlib

SKIP = 77
BLOCK = 4096


def sh(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, **kw)


class Rig:
    """The recording disk, its loop devices and mounts."""

    def __init__(self, work, recdisk, ndisks, size_mib):
        self.work = work
        self.fuse = os.path.join(work, "fuse")
        self.log = os.path.join(work, "log")
        os.makedirs(self.fuse, exist_ok=True)
        self.proc = subprocess.Popen([recdisk, self.fuse, self.log, str(ndisks), str(size_mib)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(os.path.join(self.fuse, "disk0")):
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the recording disk did not come up")
        self.loops = []
        self.mounts = []

    def attach(self, image):
        dev = sh("losetup", "-f", "--show", image).stdout.strip()
        self.loops.append(dev)
        return dev

    def mount(self, dev, at):
        os.makedirs(at, exist_ok=True)
        sh("mount", dev, at)
        self.mounts.append(at)

    def mark(self):
        with open(os.path.join(self.fuse, "mark"), "w") as f:
            f.write("m")

    def close(self):
        for m in reversed(self.mounts):
            sh("umount", m, check=False)
        for d in self.loops:
            sh("losetup", "-d", d, check=False)
        sh("fusermount3", "-u", self.fuse, check=False)
        self.proc.wait(timeout=30)


def read_log(path):
    """The records: ('W', disk, offset, bytes), ('F', disk), ('M',)."""
    data = open(path, "rb").read()
    out, i = [], 0
    while i < len(data):
        t = data[i:i + 1]
        if t == b"W":
            disk, off, n = struct.unpack("<BQI", data[i + 1:i + 14])
            out.append(("W", disk, off, data[i + 14:i + 14 + n]))
            i += 14 + n
        elif t == b"F":
            out.append(("F", data[i + 1]))
            i += 2
        elif t == b"M":
            out.append(("M",))
            i += 1
        else:
            raise RuntimeError("bad log record at %d" % i)
    return out


def apply(images, rec):
    _, disk, off, b = rec
    images[disk][off:off + len(b)] = b


def blocks_of(rec):
    """A write as the 4 KiB blocks a disk may keep or lose one by one."""
    _, disk, off, b = rec
    return [("W", disk, off + i, b[i:i + BLOCK]) for i in range(0, len(b), BLOCK)]


def make_node(node, inbound, zelvik_admin, tics, nowait, seed):
    """The node: 1:100/100, two areas (the first with an index database), in each 1:100/1
    sends, 1:100/2 and 1:100/3 (hold) receive. Returns what each TIC must become."""
    for d in ("outbound", "areas/a0", "areas/a1"):
        os.makedirs(os.path.join(node, d), exist_ok=True)
    os.makedirs(inbound, exist_ok=True)
    ctl = ["NODE 1:100/100", "OUTBOUND outbound/", "INBOUND %s/" % inbound, "LOGFILE zelvik.log"]
    if nowait:
        ctl.append("NOWAIT")
    for n, tag in ((1, "ECHO0"), (2, "ECHO1")):
        ctl += ["AREA %d %s" % (n, tag), "1:100/1 UPPW *", "1:100/2 PW2", "1:100/3 PW3 H"]
    with open(os.path.join(node, "zelvik.ctl"), "w", newline="\r\n") as f:
        f.write("\n".join(ctl) + "\n")
    sh(zelvik_admin, "areas", "add", "1", "--name", "Area 0", "--dir", "areas/a0/", "--list",
       "areas/a0.bbs", "--index", "areas/a0.fdb", "--file", os.path.join(node, "dvnpath.ctl"))
    sh(zelvik_admin, "areas", "add", "2", "--name", "Area 1", "--dir", "areas/a1/", "--list",
       "areas/a1.bbs", "--file", os.path.join(node, "dvnpath.ctl"))
    rng = random.Random(seed)
    src = os.path.join(node, "..", "hatch-src")
    os.makedirs(src, exist_ok=True)
    want = []
    for i in range(tics):
        name = "F%04d.ZIP" % i
        size = 200000 + rng.randrange(100000) if i % 3 == 0 else rng.randrange(1, 20000)
        data = bytes(rng.getrandbits(8) for _ in range(size))
        path = os.path.join(src, name)
        with open(path, "wb") as f:
            f.write(data)
        area = i % 2
        sh(zelvik_admin, "hatch", "--inbound", inbound + "/", "--area", "ECHO%d" % area, "--file",
           path, "--from", "1:100/1", "--pw", "UPPW", "--desc", "File number %d" % i)
        want.append({"file": name, "area": area, "crc": zlib.crc32(data) & 0xFFFFFFFF,
                     "size": size})
    shutil.rmtree(src)
    return want


def audit(node, inbound, want):
    """Every count of one state after its resume run. Faults are what must never be;
    doubled forwards are counted apart."""
    faults, doubled = [], 0
    left = sorted(os.listdir(inbound)) if os.path.isdir(inbound) else ["(inbound gone)"]
    for n in left:
        faults.append("left in the inbound: " + n)
    lists = {}
    for a in (0, 1):
        p = os.path.join(node, "areas", "a%d.bbs" % a)
        lists[a] = open(p, "rb").read() if os.path.exists(p) else b""
        if b"\0" in lists[a]:
            faults.append("NUL bytes in a%d.bbs" % a)
    fdb = open(os.path.join(node, "areas", "a0.fdb"), "rb").read() \
        if os.path.exists(os.path.join(node, "areas", "a0.fdb")) else b""
    if len(fdb) % 128:
        faults.append("a0.fdb is not whole records")
    names = [fdb[i:i + 13].split(b"\0")[0].decode("latin-1") for i in range(0, len(fdb), 128)]
    flows = {}
    for flow in ("00640002.FLO", "00640003.HLO"):
        p = os.path.join(node, "outbound", flow)
        text = open(p, "rb").read() if os.path.exists(p) else b""
        if b"\0" in text:
            faults.append("NUL bytes in " + flow)
        flows[flow] = [l for l in text.decode("latin-1").split("\r\n") if l]
    for w in want:
        f, a = w["file"], w["area"]
        copy = os.path.join(node, "areas", "a%d" % a, f)
        if not os.path.exists(copy):
            faults.append("lost: " + f)
            continue
        data = open(copy, "rb").read()
        if zlib.crc32(data) & 0xFFFFFFFF != w["crc"]:
            faults.append("damaged area copy: %s (%d of %d bytes)" % (f, len(data), w["size"]))
        lines = [l for l in lists[a].split(b"\r\n") if l.split(b" ")[0] == f.encode()]
        if len(lines) != 1:
            faults.append("%d list lines for %s" % (len(lines), f))
        if a == 0 and names.count(f) != 1:
            faults.append("%d index records for %s" % (names.count(f), f))
        for flow, entries in flows.items():
            at = [i for i, l in enumerate(entries) if l.endswith("\\" + f) or l.endswith("/" + f)]
            if not at:
                faults.append("%s never queued %s" % (flow, f))
                continue
            doubled += len(at) - 1
            whole = 0
            for i in at:
                tic = entries[i + 1] if i + 1 < len(entries) else ""
                path = os.path.join(node, tic.lstrip("^#~").replace("\\", "/"))
                if tic and not os.path.exists(path):
                    continue  # removed as cut short: the mailer skips the entry
                text = open(path, "rb").read() if tic else b""
                if not text.startswith(b"Area ") or not text.endswith(b"\r\n") \
                        or b"\0" in text or b"\r\nPw PW" not in text:
                    faults.append("%s queues %s with a TIC that is not whole (%s)" % (flow, f, tic))
                else:
                    whole += 1
            if not whole:
                faults.append("%s has no whole TIC for %s" % (flow, f))
    return faults, doubled


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zelvik", required=True)
    ap.add_argument("--admin", required=True)
    ap.add_argument("--recdisk", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--layout", choices=("one", "two"), default="one")
    ap.add_argument("--nowait", action="store_true")
    ap.add_argument("--tics", type=int, default=4)
    ap.add_argument("--states", type=int, default=60, help="prefix states at most")
    ap.add_argument("--torn", type=int, default=20, help="torn states")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--mkfs", default="")
    ap.add_argument("--mount-options", default="")
    # States whose faults are reported without failing the run (for a look at a new
    # file system or machine); none by default.
    ap.add_argument("--allow-faulty-states", type=int, default=0)
    args = ap.parse_args()
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("mkfs.ext4"):
        print("powercut: needs root, /dev/fuse and mkfs.ext4 - skipped")
        return SKIP

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    ndisks = 2 if args.layout == "two" else 1
    size = 48
    rig = Rig(work, args.recdisk, ndisks, size)
    m = [os.path.join(work, "m%d" % i) for i in range(ndisks)]
    try:
        for i in range(ndisks):
            dev = rig.attach(os.path.join(rig.fuse, "disk%d" % i))
            sh("mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
               *args.mkfs.split(), dev)
            opts = ["-o", args.mount_options] if args.mount_options else []
            os.makedirs(m[i], exist_ok=True)
            sh("mount", *opts, dev, m[i])
            rig.mounts.append(m[i])
        node = os.path.join(m[0], "node")
        inbound = os.path.join(m[ndisks - 1], "inbound")
        os.makedirs(node)
        want = make_node(node, inbound, args.admin, args.tics, args.nowait, args.seed)
        sh("sync")
        rig.mark()
        r = sh(args.zelvik, cwd=node, check=False, timeout=600)
        first = r.stdout
        sh("sync")
        fa, _ = audit(node, inbound, want)
        if fa:
            print("the uninterrupted toss itself is wrong:", fa, first)
            return 1
    finally:
        rig.close()

    log = read_log(rig.log)
    at_mark = next(i for i, r in enumerate(log) if r[0] == "M")
    base = [bytearray(size << 20) for _ in range(ndisks)]
    for r in log[:at_mark]:
        if r[0] == "W":
            apply(base, r)
    after = log[at_mark + 1:]
    writes = [i for i, r in enumerate(after) if r[0] == "W"]
    flushes = [i for i, r in enumerate(after) if r[0] == "F"]
    rng = random.Random(args.seed)
    # Prefix states: after each flush, and points spread over the writes.
    points = sorted(set([0, len(after)] + [f + 1 for f in flushes] +
                        [writes[int(k * len(writes) / args.states)] for k in range(args.states)
                         if writes]))
    if len(points) > args.states:
        points = sorted(rng.sample(points, args.states) + [len(after)])
    states = [("prefix %d/%d" % (p, len(after)), p, None) for p in points]
    for k in range(args.torn):
        f = rng.choice([-1] + flushes)
        nxt = next((g for g in flushes if g > f), len(after))
        blocks = [b for r in after[f + 1:nxt] if r[0] == "W" for b in blocks_of(r)]
        kept = [b for b in blocks if rng.random() < 0.5]
        states.append(("torn after record %d: %d of %d blocks" % (f, len(kept), len(blocks)),
                       f + 1, kept))

    totals = {"states": 0, "fsck_failed": 0, "fsck_changed": 0, "states_with_faults": 0, "doubled_forwards": 0,
              "faults": {}}
    examples = []
    for number, (label, upto, extra) in enumerate(states):
        # A file of its own for each state's image: a loop device of the state before,
        # still being let go of, can never write into this one.
        images = [os.path.join(work, "state%d-%d.img" % (number, i)) for i in range(ndisks)]
        cur = [bytearray(b) for b in base]
        for r in after[:upto]:
            if r[0] == "W":
                apply(cur, r)
        for b in extra or []:
            apply(cur, b)
        for i in range(ndisks):
            with open(images[i], "wb") as f:
                f.write(cur[i])
        totals["states"] += 1
        loops, mounts = [], []
        try:
            bad_fs = fixed_fs = False
            for i in range(ndisks):
                # e2fsck reads the image itself, and mount -o loop takes a loop device
                # under util-linux's lock: no other user of loop devices can meet it.
                dev = images[i]
                fsck = sh("e2fsck", "-fy", dev, check=False)
                if fsck.returncode >= 4:
                    bad_fs = True
                elif fsck.returncode != 0:
                    fixed_fs = True
                sh("mount", "-o", "loop", dev, m[i])
                mounts.append(m[i])
            if bad_fs:
                # A state e2fsck cannot repair is the file system's loss, not the
                # program's: it is counted apart, and not resumed.
                totals["fsck_failed"] += 1
                continue
            if fixed_fs:
                totals["fsck_changed"] += 1
            node = os.path.join(m[0], "node")
            inbound = os.path.join(m[ndisks - 1], "inbound")
            try:
                run = sh(args.zelvik, cwd=node, check=False, timeout=180)
                faults, doubled = audit(node, inbound, want)
            except subprocess.TimeoutExpired as e:
                run = subprocess.CompletedProcess(e.cmd, -1, stdout=str(e.stdout or ""))
                faults, doubled = ["the resume run stalled (over 180 s)"], 0
            totals["doubled_forwards"] += doubled
            if faults:
                totals["states_with_faults"] += 1
                for fl in faults:
                    kind = fl.split(":")[0].split(" for ")[0]
                    totals["faults"][kind] = totals["faults"].get(kind, 0) + 1
                if len(examples) < 3:
                    examples.append((label, faults[:6], run.stdout[-1500:]))
        finally:
            for mp in reversed(mounts):
                sh("umount", mp, check=False)
            for img in images:
                if os.path.exists(img):
                    os.remove(img)
            for d in loops:
                sh("losetup", "-d", d, check=False)
    for label, faults, out in examples:
        print("--- %s\n%s\n%s" % (label, "\n".join(faults), out))
    summary = dict(layout=args.layout, nowait=args.nowait, tics=args.tics,
                   writes=len(writes), flushes=len(flushes), **totals)
    print(json.dumps(summary))
    return 1 if totals["states_with_faults"] > args.allow_faulty_states else 0


if __name__ == "__main__":
    sys.exit(main())
