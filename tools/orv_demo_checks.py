"""The steps orv_demo.py --check adds for the test suite (see orv_demo.py):
each reports "ok: ..." or "FAILED: ..." and a failure ends the run with
exit status 1. They take the demo's realm as the main run leaves it."""

import hashlib
import random
import subprocess
import sys

from orv_demo import MOUNT, STEP_TIMEOUT

# Reads half of a file through one descriptor, says so, waits for a line,
# reads the rest and prints the whole file's digest.
READER = r"""
import hashlib, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
size, h, done = int(sys.argv[2]), hashlib.sha256(), 0
while done < size // 2:
    b = os.read(fd, min(1 << 20, size // 2 - done))
    if not b:
        break
    h.update(b)
    done += len(b)
print("half", flush=True)
sys.stdin.readline()
while True:
    try:
        b = os.read(fd, 1 << 20)
    except OSError as e:
        print("error", e.strerror, flush=True)
        sys.exit(1)
    if not b:
        break
    h.update(b)
os.close(fd)
print(h.hexdigest(), flush=True)
"""


def lose_during_a_read(demo, dev):
    """A device killed between two reads of one open file: the read goes
    on degraded and the digest matches."""
    demo.drop_caches()
    path = MOUNT + "/raid5/demo.bin"
    p = subprocess.Popen([sys.executable, "-c", READER, path, str(demo.args.size)], env=demo.env(),
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        half = p.stdout.readline().decode().strip()
        if half == "half":
            demo.kill_device(dev)
        p.stdin.write(b"go\n")
        p.stdin.flush()
        out, err = p.communicate(timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    got = out.decode(errors="replace").strip()
    demo.check(half == "half" and got == demo.want,
               "%s read on while device %d was killed half-way: %s" %
               (path, dev, "digest matches" if got == demo.want else (got or err.decode(errors="replace"))))


def degraded_writes(demo):
    """With a device down: new files of the redundant layouts are written
    (their lost component rebuilt elsewhere first); a RAID 0 write fails
    with EIO and its file keeps the size it had."""
    rng = random.Random(8152)
    demo.src2 = demo.src + ".2"
    with open(demo.src2, "wb") as f:
        f.write(rng.randbytes(demo.args.size))
    with open(demo.src2, "rb") as f:
        demo.want2 = hashlib.sha256(f.read()).hexdigest()
    for d in ("/raid5", "/rsn"):
        rc, _, err, secs = demo.run(["cp", demo.src2, MOUNT + d + "/degraded.bin"])
        demo.check(rc == 0, "cp to %s/degraded.bin with a device down (degraded write): %s" %
                   (d, "%.1f MB/s" % demo.rate(secs) if rc == 0 else err.decode(errors="replace").strip()))
    rc, _, err, _ = demo.run(["cp", demo.src2, MOUNT + "/raid0/degraded.bin"])
    text = err.decode(errors="replace").strip()
    demo.check(rc != 0 and "Input/output error" in text, "cp to /raid0 with a device down fails with EIO: %s" %
               (text or "it succeeded"))
    # Its bytes as a read finds them (the size the file manager keeps
    # bounds it), and its size as stat gives it.
    rc, out, err, _ = demo.run(["sh", "-c", "cat '%s/raid0/degraded.bin' | wc -c" % MOUNT])
    read = out.decode().strip()
    rc2, out2, _, _ = demo.run(["stat", "-c", "%s", MOUNT + "/raid0/degraded.bin"])
    size = out2.decode().strip()
    demo.check(rc == 0 and rc2 == 0 and read == "0" and size == "0",
               "the failed RAID 0 file shows no partial size: %s bytes read, size %s%s" %
               (read, size, "" if rc == 0 else " (" + err.decode(errors="replace").strip() + ")"))


def beyond_tolerance(demo):
    """A third device lost: more than grouped RAID-N survives, so its read
    fails with EIO (the main run checked RAID 0 and RAID 5 already)."""
    demo.kill_device(4)
    failures = len(demo.checks_failed) + (demo.mismatch is not None)
    demo.read_all("again", ["/rsn"])
    demo.check(len(demo.checks_failed) + (demo.mismatch is not None) == failures,
               "/rsn with three devices lost fails with EIO, never wrong bytes")


def after_the_device_returns(demo):
    """The files written degraded read back exact once the device is back
    (empty: the maps keep it lost, and the rebuilt components serve)."""
    demo.drop_caches()
    for d in ("/raid5", "/rsn"):
        got, _, err = demo.digest(MOUNT + d + "/degraded.bin")
        demo.check(got == demo.want2, "%s/degraded.bin reads back exact after the device returns: %s" %
                   (d, "digest matches" if got == demo.want2 else (err or got)))
