"""Files written by runs of several processes, read back by meshio.

1. A transient under mpirun -np 2 writes one VTK file per step through a
   templated OUTPUT_FILE: every file must read whole, with the values of
   its own step (f = x + step, exact: the writer prints shortest round-trip
   decimals of numbers that are exact sums of small integers and node
   coordinates).
2. A PARAMETRIC sweep in three daughters writes one fixed path: the file
   must be a single valid VTK file holding one run's values (f = a x for
   one a of the sweep), as a run on one process leaves it (the last run's).
Neither may leave a temporary file beside its targets.

usage: check_parallel_files.py VEXA MESH_FILE WORK_DIRECTORY"""
import os
import shutil
import subprocess
import sys

import meshio
import numpy

TRANSIENT = """MESH FILE_PATH {mesh}
end_time = 1
dt = 1/32
OUTPUT_FILE post step-%g.vtk step_transient
f(x,y,z) := x + step_transient
MESH_POST FILE post FORMAT vtk f
"""

SWEEP = """PARAMETRIC a MIN 1 MAX 6 STEP 1 {daughters}
MESH FILE_PATH {mesh}
f(x,y,z) := a*x
MESH_POST FILE_PATH mp_par.vtk f
"""


def fail(message):
    sys.exit("FAIL: " + message)


def run(command, work):
    env = dict(os.environ)
    # Open MPI refuses root unless told; CI machines run tests as root.
    if os.geteuid() == 0:
        env["OMPI_ALLOW_RUN_AS_ROOT"] = "1"
        env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1"
    env["OPENBLAS_NUM_THREADS"] = "1"
    done = subprocess.run(command, cwd=work, capture_output=True, text=True, timeout=120, env=env)
    if done.returncode != 0:
        fail("%s: status %d: %s" % (" ".join(command), done.returncode, done.stderr))


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    return directory


def write_input(work, text, **fields):
    path = os.path.join(work, "input.vex")
    with open(path, "w") as f:
        f.write(text.format(**fields))
    return path


def no_leftovers(work):
    left = [name for name in os.listdir(work) if name.startswith(".tmp-")]
    if left:
        fail("temporary files left in %s: %s" % (work, left))


def check_transient(vexa, mesh, work):
    work = fresh(os.path.join(work, "transient"))
    run(["mpirun", "-q", "-np", "2", "--oversubscribe", vexa, write_input(work, TRANSIENT, mesh=mesh)], work)
    steps = 33  # t = 0, 1/32, ..., 1
    for step in range(steps):
        path = os.path.join(work, "step-%d.vtk" % step)
        with open(path, "rb") as f:
            if f.read(1) != b"#":
                fail("%s does not start with its header" % path)
        grid = meshio.read(path, file_format="vtk")
        values = grid.point_data["f"].ravel()
        expected = grid.points[:, 0] + step
        if not numpy.array_equal(values, expected):
            fail("%s holds %s instead of %s" % (path, values, expected))
    no_leftovers(work)


def sweep_file(vexa, mesh, work, daughters):
    run([vexa, write_input(work, SWEEP, mesh=mesh, daughters=daughters)], work)
    no_leftovers(work)
    path = os.path.join(work, "mp_par.vtk")
    with open(path) as f:
        text = f.read()
    if text.count("# vtk DataFile") != 1:
        fail("%s holds %d headers" % (path, text.count("# vtk DataFile")))
    grid = meshio.read(path, file_format="vtk")
    x, values = grid.points[:, 0], grid.point_data["f"].ravel()
    a = [k for k in range(1, 7) if numpy.array_equal(values, k * x)]
    if len(a) != 1:
        fail("%s holds no run's values: %s" % (path, values))
    return a[0]


def check_sweep(vexa, mesh, work):
    serial = sweep_file(vexa, mesh, fresh(os.path.join(work, "serial")), "")
    if serial != 6:
        fail("a sweep on one process keeps run %d's file, not the last one's" % serial)
    sweep_file(vexa, mesh, fresh(os.path.join(work, "daughters")), "MAX_DAUGHTERS 3")


def main():
    vexa, mesh, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    check_transient(vexa, os.path.abspath(mesh), work)
    check_sweep(vexa, os.path.abspath(mesh), work)
    print("ok")


if __name__ == "__main__":
    main()
