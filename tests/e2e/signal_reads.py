"""One SIGTERM stops a mesh read that would never end by itself:

1. a FIFO that no process writes, on which the open blocks;
2. /dev/zero, which a read never exhausts.

Each case waits for an event before it signals (the kernel shows the
process blocked opening the FIFO, or holding a growing text of zeros),
never for a time; the process must then end with the orderly exit
(status 0 and the signal's line). The timeout only guards against a hang.

usage: signal_reads.py VEXA WORK_DIRECTORY"""
import os
import shutil
import signal
import subprocess
import sys
import time

HANG_GUARD = 60  # seconds; a fault shows as a hang, not as slowness


def fail(message):
    sys.exit("FAIL: " + message)


def proc(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name)) as f:
            return f.read()
    except OSError:
        return ""


def resident_kilobytes(pid):
    for line in proc(pid, "status").splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def wait_for(condition, what, child):
    deadline = time.monotonic() + HANG_GUARD
    while not condition():
        if child.poll() is not None:
            fail("vexa ended before %s: %s" % (what, child.stderr.read()))
        if time.monotonic() > deadline:
            child.kill()
            fail("vexa never got to %s" % what)
        time.sleep(0.01)  # a polling tick, not a wait for the program


def stops_on_one_signal(vexa, work, mesh_name, event, what):
    with open(os.path.join(work, "input.vex"), "w") as f:
        f.write("MESH FILE_PATH %s\nPRINT nodes\n" % mesh_name)
    child = subprocess.Popen([vexa, "input.vex"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    wait_for(lambda: event(child.pid), what, child)
    child.send_signal(signal.SIGTERM)
    try:
        out, err = child.communicate(timeout=HANG_GUARD)
    except subprocess.TimeoutExpired:
        child.kill()
        fail("one SIGTERM did not stop vexa %s" % what)
    if child.returncode != 0 or "signal #15 caught" not in err or out:
        fail("%s: status %d, stdout %r, stderr %r" % (what, child.returncode, out, err))


def main():
    vexa, work = sys.argv[1:3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.mkfifo(os.path.join(work, "fifo.msh"))
    stops_on_one_signal(vexa, work, "fifo.msh", lambda pid: proc(pid, "wchan") == "wait_for_partner",
                        "blocked opening a FIFO without a writer")
    os.symlink("/dev/zero", os.path.join(work, "zero.msh"))
    stops_on_one_signal(vexa, work, "zero.msh", lambda pid: resident_kilobytes(pid) > 64 * 1024,
                        "reading /dev/zero")
    print("ok")


if __name__ == "__main__":
    main()
