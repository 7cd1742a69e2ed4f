"""Runs vexa on an input that reads a Gmsh mesh of tetrahedra and writes
displacement-like and von Mises-like functions to a VTK and a Gmsh file,
as the README's example does with the solver's results, then opens both
files with VTK's reader, meshio and Gmsh and compares the values with the
same formulas evaluated here at the coordinates read back.

usage: check_vexa_example.py VEXA GMSH MESH_FILE WORK_DIRECTORY"""
import math
import os
import subprocess
import sys

import meshio
import numpy
import vtk
from vtk.util.numpy_support import vtk_to_numpy

INPUT = """MESH FILE_PATH {mesh}
u(x,y,z) := 1e-3*x - 2e-4*y
v(x,y,z) := 3e-4*z/7
w(x,y,z) := -1e-3*x*y
von_mises(x,y,z) := sqrt(x^2 + y^2 + z^2)/3
MESH_POST FILE_PATH {work}/example.vtk VECTOR u v w von_mises
MESH_POST FILE_PATH {work}/example.msh VECTOR u v w von_mises
"""


def expected(points):
    x, y, z = points[:, 0], points[:, 1], points[:, 2]
    displacement = numpy.column_stack([1e-3 * x - 2e-4 * y, 3e-4 * z / 7, -1e-3 * x * y])
    stress = numpy.sqrt(x ** 2 + y ** 2 + z ** 2) / 3
    return displacement, stress


def fail(message):
    sys.exit("FAIL: " + message)


def main():
    vexa, gmsh, mesh_path, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "example.vex")
    with open(source, "w") as f:
        f.write(INPUT.format(mesh=mesh_path, work=work))
    run = subprocess.run([vexa, source], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        fail("vexa: %s" % run.stderr)
    reference = meshio.read(mesh_path, file_format="gmsh")
    n_tetrahedra = sum(len(b.data) for b in reference.cells if b.type == "tetra")

    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(os.path.join(work, "example.vtk"))
    reader.ReadAllScalarsOn()
    reader.ReadAllVectorsOn()
    reader.Update()
    grid = reader.GetOutput()
    points = vtk_to_numpy(grid.GetPoints().GetData())
    displacement, stress = expected(points)
    if not numpy.array_equal(points, reference.points):
        fail("VTK points differ from the mesh file's")
    if grid.GetNumberOfCells() != n_tetrahedra or any(grid.GetCellType(i) != 10 for i in range(n_tetrahedra)):
        fail("VTK cells are not the %d tetrahedra" % n_tetrahedra)
    if not numpy.array_equal(vtk_to_numpy(grid.GetPointData().GetArray("u_v_w")), displacement):
        fail("VTK displacements differ")
    if not numpy.array_equal(vtk_to_numpy(grid.GetPointData().GetArray("von_mises")), stress):
        fail("VTK von Mises values differ")

    for path, file_format in ((os.path.join(work, "example.vtk"), "vtk"), (os.path.join(work, "example.msh"), "gmsh")):
        mesh = meshio.read(path, file_format=file_format)
        if not numpy.array_equal(mesh.points, reference.points):
            fail("%s: meshio points differ" % path)
        if not numpy.array_equal(numpy.asarray(mesh.point_data["u_v_w"]), displacement):
            fail("%s: meshio displacements differ" % path)
        if not numpy.array_equal(numpy.asarray(mesh.point_data["von_mises"]).reshape(-1), stress):
            fail("%s: meshio von Mises values differ" % path)

    check = subprocess.run([gmsh, "-check", os.path.join(work, "example.msh")], capture_output=True, text=True,
                           timeout=120)
    if check.returncode != 0 or "Error" in check.stdout + check.stderr:
        fail("gmsh -check: %s" % (check.stdout + check.stderr)[-400:])
    print("vexa example: %d nodes, %d tetrahedra, both files read back exactly" % (len(points), n_tetrahedra))


if __name__ == "__main__":
    main()
