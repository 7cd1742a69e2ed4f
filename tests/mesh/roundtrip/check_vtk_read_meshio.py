"""Files written by meshio (legacy VTK 4.2) read by vexa: one element of
each type, its nodes in VTK's order as VTK itself gives the reference
element, mapped to a skewed position, with point data T (a scalar) and u
(three components) of a linear field and a cell field. vexa reads each
file with READ_DATA, prints the fields at an interior point (a linear
field is interpolated exactly by every element, and only with its nodes in
the right order) and writes the mesh and the fields again, which meshio
reads back: the same points, cells and values, to the last bit. A file of
VTK's version 5.1 is refused with a message naming both versions.

usage: check_vtk_read_meshio.py VEXA WORK_DIRECTORY"""
import os
import subprocess
import sys

import meshio
import numpy
import vtk

# meshio cell type, VTK cell class, dimension.
TYPES = [
    ("line", vtk.vtkLine, 1),
    ("line3", vtk.vtkQuadraticEdge, 1),
    ("triangle", vtk.vtkTriangle, 2),
    ("triangle6", vtk.vtkQuadraticTriangle, 2),
    ("quad", vtk.vtkQuad, 2),
    ("quad8", vtk.vtkQuadraticQuad, 2),
    ("quad9", vtk.vtkBiQuadraticQuad, 2),
    ("tetra", vtk.vtkTetra, 3),
    ("tetra10", vtk.vtkQuadraticTetra, 3),
    ("hexahedron", vtk.vtkHexahedron, 3),
    ("hexahedron20", vtk.vtkQuadraticHexahedron, 3),
    ("hexahedron27", vtk.vtkTriQuadraticHexahedron, 3),
    ("wedge", vtk.vtkWedge, 3),
]

# A map of positive determinant that keeps no edge on an axis.
A = numpy.array([[1.3, 0.2, -0.1], [0.1, 0.9, 0.3], [0.05, -0.2, 1.1]])
B = numpy.array([0.25, -0.5, 1.0 / 3])


def temperature(x):
    return 1.0 / 3 + 2 * x[..., 0] - x[..., 1] / 7 + 0.5 * x[..., 2]


def displacement(x):
    return numpy.stack([1e-3 * x[..., 0] + 2e-4 * x[..., 1], -3e-4 * x[..., 1], 5e-4 * x[..., 2] - x[..., 0] / 9], -1)


def fail(message):
    sys.exit("FAIL: " + message)


def element(cls, dim):
    cell = cls()
    n = cell.GetNumberOfPoints()
    p = cell.GetParametricCoords()
    r = numpy.array([[p[3 * i + k] for k in range(3)] for i in range(n)])
    r[:, dim:] = 0
    a = A.copy()
    a[dim:, :] = 0
    a[:, dim:] = 0
    return r @ a.T + numpy.where(numpy.arange(3) < dim, B, 0), a, r.mean(axis=0)


def run_vexa(vexa, source):
    return subprocess.run([vexa, source], capture_output=True, text=True, timeout=120)


def check_type(vexa, work, name, cls, dim):
    points, a, centre = element(cls, dim)
    mesh = meshio.Mesh(points, [(name, numpy.arange(len(points))[None, :])],
                       point_data={"T": temperature(points), "u": displacement(points)},
                       cell_data={"T": [numpy.array([1e6])]})
    path = os.path.join(work, name + ".vtk")
    meshio.write(path, mesh, file_format="vtk42", binary=False)

    inside = centre @ a.T + numpy.where(numpy.arange(3) < dim, B, 0)
    args = ",".join("%.17g" % inside[k] for k in range(dim))
    back = os.path.join(work, name + "-back.vtk")
    source = os.path.join(work, name + ".vex")
    with open(source, "w") as f:
        f.write("MESH FILE_PATH %s DIMENSIONS %d READ_DATA T AS T READ_DATA u1 AS u READ_DATA u2 AS v "
                "READ_DATA u3 AS w\n" % (path, dim))
        f.write("PRINT %%.17g nodes elements T(%s) u(%s) v(%s) w(%s)\n" % (args, args, args, args))
        f.write("MESH_POST FILE_PATH %s T VECTOR u v w\n" % back)
    run = run_vexa(vexa, source)
    if run.returncode != 0:
        fail("%s: vexa: %s" % (name, run.stderr))
    printed = [float(v) for v in run.stdout.split()]
    if printed[:2] != [len(points), 1]:
        fail("%s: %s nodes and elements, expected %d and 1" % (name, printed[:2], len(points)))
    expected = [float(temperature(inside))] + list(displacement(inside))
    if not numpy.allclose(printed[2:], expected, rtol=1e-12, atol=1e-14):
        fail("%s: inside the element %s, expected %s" % (name, printed[2:], expected))

    again = meshio.read(back)
    if not numpy.array_equal(again.points, mesh.points):
        fail("%s: points differ after the round trip" % name)
    if [c.type for c in again.cells] != [name] or not numpy.array_equal(again.cells[0].data, mesh.cells[0].data):
        fail("%s: cells differ after the round trip: %s" % (name, again.cells))
    if not numpy.array_equal(numpy.ravel(again.point_data["T"]), mesh.point_data["T"]):
        fail("%s: T differs after the round trip" % name)
    if not numpy.array_equal(again.point_data["u_v_w"], mesh.point_data["u"]):
        fail("%s: u differs after the round trip" % name)


def check_version_51(vexa, work):
    points, _, _ = element(vtk.vtkTetra, 3)
    path = os.path.join(work, "v51.vtk")
    meshio.write(path, meshio.Mesh(points, [("tetra", numpy.array([[0, 1, 2, 3]]))]), file_format="vtk",
                 binary=False)
    with open(path) as f:
        if not f.readline().startswith("# vtk DataFile Version 5.1"):
            fail("meshio did not write version 5.1")
    source = os.path.join(work, "v51.vex")
    with open(source, "w") as f:
        f.write("MESH FILE_PATH %s\n" % path)
    run = run_vexa(vexa, source)
    if run.returncode != 255 or "is of version 5.1, but only legacy versions up to 4.2 are read" not in run.stderr:
        fail("version 5.1: status %d, %s" % (run.returncode, run.stderr))


def main():
    vexa, work = sys.argv[1:3]
    os.makedirs(work, exist_ok=True)
    for name, cls, dim in TYPES:
        check_type(vexa, work, name, cls, dim)
    check_version_51(vexa, work)
    print("%d meshio files read and written back, version 5.1 refused" % len(TYPES))


if __name__ == "__main__":
    main()
