#!/usr/bin/env python3
"""The system's main job, shown: a loopback realm mounted through the kernel
host, a generated file copied into a directory of each layout and read back
by coreutils through the system-call shim, storage devices killed, and the
files read again (degraded reads).

    orv_demo.py --build build/demo [--size 64M] [--devices 8] [--keep]
    orv_demo.py --build build/asan --size 4M --check

Each step prints one line with the elapsed time; the end is a table of
write, read and degraded-read rates per layout beside the same copy on a
local temporary directory, then "demo: all bytes match" (exit 0) or the
first mismatch (exit 1). --keep leaves the realm mounted and says how to
reach it. --check adds what the test suite runs on every change: a device
killed in the middle of a read, degraded writes that read back exact once
the device is back, a RAID 0 write that fails with EIO and leaves its file's
size as it was, and reads beyond a layout's tolerance that fail with EIO.
Exit status 2 when the realm does not start or a tool is missing.
"""

import argparse
import hashlib
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LAYOUTS = [  # directory, what it is, the devices it survives losing
    ("/raid0", "RAID 0 over 4", 0),
    ("/raid1", "RAID 1, three mirrors", 2),
    ("/raid5", "RAID 5, 4+1, 64 KiB units", 1),
    ("/rsn", "grouped RAID-N, 4+2 Reed-Solomon", 2),
]
# The devices the demo stops: each layout's components start on the first
# device, and the directories are mirrored on the first two, which stay.
FIRST_LOST, SECOND_LOST = 2, 3
MOUNT = "/orvdemo"
STEP_TIMEOUT = 600  # seconds any one tool may take
CHECK_RETRY_BUDGET_S = 3  # the host's object-storage retries under --check


class Failed(Exception):
    """The run cannot go on (exit 2)."""


# The largest file the demo writes: the loopback storage devices keep what
# is written in memory, and /raid1 keeps the whole file in each mirror.
SIZE_MAX = 256 << 20


def parse_size(text):
    units = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    t = text.strip().upper().rstrip("B").rstrip("I")
    unit = t[-1:] if t[-1:] in units and not t[-1:].isdigit() else ""
    try:
        n = int(t[: len(t) - len(unit)]) * units[unit]
    except ValueError:
        raise argparse.ArgumentTypeError("not a size: %r" % text)
    if n <= 0:
        raise argparse.ArgumentTypeError("not a size: %r" % text)
    return n


def mib(n):
    return "%g MiB" % (n / float(1 << 20)) if n >= 1 << 20 else "%d bytes" % n


class Demo:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.host_prog = os.path.join(self.build, "sim/kernel/host/orv_kernel_host")
        self.shim_lib = os.path.join(self.build, "sim/kernel/host/liborv_kernel_shim.so")
        here = os.path.dirname(os.path.abspath(__file__))
        self.layouts_file = args.layouts or os.path.join(here, "orv_demo_layouts.conf")
        self.t0 = time.monotonic()
        self.tmp = tempfile.mkdtemp(prefix="orv_demo_")
        self.sock = os.path.join(self.tmp, "host.sock")
        self.host = None
        self.out_buf = b""
        self.pids = {}
        self.rates = {d: {} for d, _, _ in LAYOUTS}
        self.rates["local"] = {}
        self.mismatch = None
        self.checks_failed = []
        self.lost = []
        self.comps = self.read_components()

    def read_components(self):
        """Each directory's component count, from the layout policy file."""
        comps = {}
        with open(self.layouts_file) as f:
            for line in f:
                w = line.split("#")[0].split()
                if len(w) >= 3 and w[0].startswith("/"):
                    comps[w[0]] = self.args.devices if w[2] == "all" else int(w[2])
        for d, _, _ in LAYOUTS:
            if d not in comps:
                raise Failed("%s names no layout for %s" % (self.layouts_file, d))
        return comps

    def lost_in(self, d):
        """How many of the lost devices hold components of d's files."""
        return len([i for i in self.lost if i < self.comps[d]])

    # ---- output

    def step(self, text):
        print("[%7.2fs] %s" % (time.monotonic() - self.t0, text), flush=True)

    def mismatched(self, text):
        self.step("MISMATCH: " + text)
        if self.mismatch is None:
            self.mismatch = text

    def check(self, ok, text):
        self.step(("ok: " if ok else "FAILED: ") + text)
        if not ok:
            self.checks_failed.append(text)

    # ---- the host

    def start_host(self):
        for prog in (self.host_prog, self.shim_lib):
            if not os.path.exists(prog):
                raise Failed("%s is not built" % prog)
        argv = [self.host_prog, "--socket", self.sock, "--realm", MOUNT,
                "--realm-devices", str(self.args.devices), "--realm-layouts", self.layouts_file]
        if self.args.check:
            # A read of a killed device fails over once the object-storage
            # client's retries are spent: 15 s by default, some 20 s a loss.
            argv += ["--obsd-retry-budget", str(CHECK_RETRY_BUDGET_S)]
        self.host_err = open(os.path.join(self.tmp, "host.err"), "w+")
        self.host = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.host_err, start_new_session=self.args.keep)
        for line in self.host_lines_until("ready", 300):
            words = line.split()
            if len(words) == 3 and words[0] == "realm-device":
                self.pids[int(words[1])] = int(words[2])
            elif words[:1] == ["realm-manager"]:
                self.step("realm manager at %s" % words[1])
        if len(self.pids) != self.args.devices:
            raise Failed("the host named %d device processes, not %d" % (len(self.pids), self.args.devices))

    def host_lines_until(self, last, seconds):
        """The host's output lines up to and with the one equal to last."""
        deadline = time.monotonic() + seconds
        fd = self.host.stdout.fileno()
        while True:
            while b"\n" in self.out_buf:
                line, self.out_buf = self.out_buf.split(b"\n", 1)
                text = line.decode(errors="replace")
                yield text
                if text == last or text.startswith(last):
                    return
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failed("the host said no %r in %d s%s" % (last, seconds, self.host_stderr()))
            ready, _, _ = select.select([fd], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise Failed("the host ended%s" % self.host_stderr())
                self.out_buf += chunk

    def host_stderr(self):
        self.host_err.flush()
        self.host_err.seek(0)
        text = self.host_err.read().strip()
        return (": " + text.splitlines()[-1]) if text else ""

    def realm_command(self, line):
        """One command to the realm process through the host: its answer."""
        self.host.stdin.write(("realm %s\n" % line).encode())
        self.host.stdin.flush()
        for text in self.host_lines_until("realm: ", 120):
            if text.startswith("realm: "):
                return text[len("realm: "):]
        return ""

    def stop_host(self):
        if self.host is None:
            return 0
        try:
            self.host.stdin.close()
        except OSError:
            pass
        try:
            rc = self.host.wait(timeout=300)
        except subprocess.TimeoutExpired:
            self.host.kill()
            rc = self.host.wait()
        self.host = None
        return rc

    # ---- tools through the shim

    def env(self):
        e = dict(os.environ)
        e.update(LD_PRELOAD=self.shim_lib, ORV_SHIM_SOCKET=self.sock, ORV_SHIM_PREFIX=MOUNT)
        return e

    def run(self, argv, shimmed=True, stdin=None):
        """(exit code, stdout, stderr, seconds) of one tool."""
        start = time.monotonic()
        try:
            p = subprocess.run(argv, env=self.env() if shimmed else None, input=stdin, capture_output=True,
                               timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            return 124, b"", b"timed out", time.monotonic() - start
        return p.returncode, p.stdout, p.stderr, time.monotonic() - start

    def drop_caches(self):
        rc, _, err, _ = self.run(["tee", "/proc/sys/vm/drop_caches"], stdin=b"3\n")
        if rc != 0:
            raise Failed("the page cache could not be dropped: %s" % err.decode(errors="replace").strip())

    def digest(self, path, shimmed=True):
        """(sha256 hex or None, seconds, error text)."""
        rc, out, err, secs = self.run(["sha256sum", path], shimmed)
        if rc != 0:
            return None, secs, err.decode(errors="replace").strip()
        return out.split()[0].decode(), secs, ""

    def rate(self, secs):
        return self.args.size / 1e6 / max(secs, 1e-6)

    # ---- the run

    def make_source(self):
        self.src = os.path.join(self.tmp, "source.bin")
        rng = random.Random(152)
        with open(self.src, "wb") as f:
            left = self.args.size
            while left > 0:
                n = min(left, 1 << 20)
                f.write(rng.randbytes(n))
                left -= n
        h = hashlib.sha256()
        with open(self.src, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                h.update(chunk)
        self.want = h.hexdigest()
        self.step("generated %s (%s), sha256 %s..." % (self.src, mib(self.args.size), self.want[:16]))

    def local_reference(self):
        local = tempfile.mkdtemp(prefix="orv_demo_local_")
        try:
            dst = os.path.join(local, "demo.bin")
            rc, _, err, secs = self.run(["cp", self.src, dst], shimmed=False)
            if rc != 0:
                raise Failed("cp on this machine: %s" % err.decode(errors="replace"))
            self.rates["local"]["write"] = self.rate(secs)
            got, rsecs, _ = self.digest(dst, shimmed=False)
            self.rates["local"]["read"] = self.rate(rsecs)
            self.step("local reference: cp %.1f MB/s, sha256sum %.1f MB/s" %
                      (self.rates["local"]["write"], self.rates["local"]["read"]))
        finally:
            shutil.rmtree(local, ignore_errors=True)

    def write_all(self):
        for d, what, _ in LAYOUTS:
            dst = MOUNT + d + "/demo.bin"
            rc, _, err, secs = self.run(["cp", self.src, dst])
            if rc != 0:
                self.mismatched("cp to %s failed: %s" % (dst, err.decode(errors="replace").strip()))
                continue
            self.rates[d]["write"] = self.rate(secs)
            self.step("wrote %s (%s) in %.2f s, %.1f MB/s" % (dst, what, secs, self.rates[d]["write"]))
        rc, out, err, _ = self.run(["ls", "-l"] + [MOUNT + d for d, _, _ in LAYOUTS])
        for line in out.decode(errors="replace").splitlines():
            if "demo.bin" in line or line.endswith(":"):
                self.step("ls -l: " + line)
        if rc != 0:
            self.step("ls -l: %s" % err.decode(errors="replace").strip())
        rc, out, err, _ = self.run(["df", "-h", MOUNT])
        for line in (out if rc == 0 else err).decode(errors="replace").splitlines():
            self.step("df: " + line)

    def read_all(self, key, only=None, name="demo.bin"):
        """Reads the files (of the directories in only, else all) and
        compares their digests; key names the table column."""
        self.drop_caches()
        for d, what, tolerates in LAYOUTS:
            path = MOUNT + d + "/" + name
            if "write" not in self.rates[d] or (only is not None and d not in only):
                continue
            lost = self.lost_in(d)
            got, secs, err = self.digest(path)
            if lost > tolerates:
                ok = got is None and "Input/output error" in err
                self.rates[d][key] = "EIO" if ok else "?"
                if not ok:
                    self.mismatched("%s with %d devices lost: %s" % (path, lost, err or "read %s" % got))
                else:
                    self.step("read %s: EIO, as %s cannot lose %d devices" % (path, what, lost))
                continue
            if got != self.want:
                self.mismatched("%s: sha256 %s, wrote %s%s" % (path, got, self.want, (" (" + err + ")") if err else ""))
                self.rates[d][key] = "BAD"
                continue
            if key != "again":
                self.rates[d][key] = self.rate(secs)
            self.step("read %s: digest matches, %.1f MB/s%s" %
                      (path, self.rate(secs), (" (%d of its devices lost)" % lost) if lost else ""))

    def kill_device(self, i):
        pid = self.pids.get(i, 0)
        if pid <= 0:
            raise Failed("no process for device %d" % i)
        os.kill(pid, signal.SIGKILL)
        self.lost.append(i)
        self.step("stopped storage device %d (killed process %d)" % (i, pid))

    def notice_loss(self, i):
        """Reads the first MiB of the file with a component on every
        device, so that the first command to the killed device, which is
        retried until the storage retry budget runs out before the device
        counts as lost, waits here and not inside a timed read."""
        self.drop_caches()
        rc, _, err, secs = self.run(["head", "-c", "1M", MOUNT + "/rsn/demo.bin"])
        if rc != 0:
            self.mismatched("reading /rsn with device %d lost: %s" % (i, err.decode(errors="replace").strip()))
            return
        self.step("storage device %d's loss noticed after %.1f s (commands to it are retried until the storage "
                  "retry budget runs out)" % (i, secs))

    def restart_device(self, i):
        answer = self.realm_command("restart %d" % i)
        # What the device held is gone: its components stay lost.
        self.step("restarted storage device %d (empty; its components stay rebuilt or degraded): %s" %
                  (i, answer or "no answer"))

    def table(self):
        cols = [("write", "write MB/s"), ("read", "read MB/s"), ("degraded", "degraded read MB/s")]
        rows = [("local disk", "local")] + [(d + " (" + what + ")", d) for d, what, _ in LAYOUTS]
        width = max(len(r[0]) for r in rows)
        print("")
        print("%-*s  %s" % (width, "layout", "  ".join("%18s" % c[1] for c in cols)))
        for name, key in rows:
            cells = []
            for c, _ in cols:
                v = self.rates[key].get(c, "-")
                cells.append("%18s" % (("%.1f" % v) if isinstance(v, float) else v))
            print("%-*s  %s" % (width, name, "  ".join(cells)))
        print("")

    def main(self):
        self.step("starting the kernel host with a loopback realm of %d devices at %s" %
                  (self.args.devices, MOUNT))
        self.start_host()
        self.step("realm mounted at %s (layouts from %s)" % (MOUNT, self.layouts_file))
        self.make_source()
        self.local_reference()
        self.write_all()
        self.read_all("read")
        checks = None
        if self.args.check:
            import orv_demo_checks as checks
            checks.lose_during_a_read(self, FIRST_LOST)
        else:
            self.kill_device(FIRST_LOST)
            self.notice_loss(FIRST_LOST)
        self.read_all("degraded")
        if checks:
            checks.degraded_writes(self)
            self.restart_device(FIRST_LOST)
            checks.after_the_device_returns(self)
        self.kill_device(SECOND_LOST)
        self.notice_loss(SECOND_LOST)
        self.read_all("again", None if checks else ["/rsn"])
        if checks:
            checks.beyond_tolerance(self)
        for i in self.lost:
            if i != FIRST_LOST or not checks:
                self.restart_device(i)
        if self.args.keep:
            self.keep()
        else:
            rc = self.stop_host()
            self.step("unmounted %s and stopped the realm (host exit %d)" % (MOUNT, rc))
            if rc != 0 and self.mismatch is None:
                self.checks_failed.append("the host ended with %d" % rc)
        self.table()
        if self.mismatch is not None:
            print("demo: first mismatch: %s" % self.mismatch)
            return 1
        if self.checks_failed:
            print("demo: failed: %s" % self.checks_failed[0])
            return 1
        print("demo: all bytes match")
        return 0

    def keep(self):
        # The host ends when its input closes: a process of its own keeps
        # both its pipes open once this one is gone; killing it stops the
        # host as its end of input does.
        holder = subprocess.Popen(["sleep", "infinity"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True,
                                  pass_fds=(self.host.stdin.fileno(), self.host.stdout.fileno()))
        print("")
        print("demo: the realm stays mounted at %s (kernel host pid %d). Reach it through the shim:" %
              (MOUNT, self.host.pid))
        print("    export LD_PRELOAD=%s ORV_SHIM_SOCKET=%s ORV_SHIM_PREFIX=%s" % (self.shim_lib, self.sock, MOUNT))
        print("    ls -l %s/raid5 && sha256sum %s/rsn/demo.bin" % (MOUNT, MOUNT))
        print("demo: unmount it and stop the realm with: kill %d" % holder.pid)
        self.host = None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True, help="the build directory holding the host, shim and realm")
    ap.add_argument("--size", type=parse_size, default=64 << 20, help="bytes per file (64M)")
    ap.add_argument("--devices", type=int, default=8, help="storage devices (8; at least 6)")
    ap.add_argument("--layouts", help="the file managers' layout policy (tools/orv_demo_layouts.conf)")
    ap.add_argument("--keep", action="store_true", help="leave the realm mounted")
    ap.add_argument("--check", action="store_true", help="the test suite's extra steps")
    args = ap.parse_args()
    if args.devices < (8 if args.check else 6):
        print("orv_demo: %d devices: the layouts need 6 or more (--check: 8, for the rebuilds' spares)" %
              args.devices, file=sys.stderr)
        return 2
    if args.size > SIZE_MAX:
        print("orv_demo: --size %s: the loopback storage devices keep what is written in memory, and /raid1 keeps "
              "the whole file in each mirror: at most %s" % (mib(args.size), mib(SIZE_MAX)), file=sys.stderr)
        return 2
    for tool in ("cp", "sha256sum", "ls", "df", "tee"):
        if shutil.which(tool) is None:
            print("orv_demo: %s is missing" % tool, file=sys.stderr)
            return 2
    demo = Demo(args)
    try:
        return demo.main()
    except Failed as e:
        print("orv_demo: %s" % e, file=sys.stderr)
        return 2
    finally:
        if demo.host is not None:
            demo.stop_host()
        shutil.rmtree(demo.tmp, ignore_errors=True) if not args.keep else None


if __name__ == "__main__":
    sys.exit(main())
