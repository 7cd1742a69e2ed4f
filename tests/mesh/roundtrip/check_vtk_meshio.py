"""Reads every VTK file with VTK's legacy reader and with meshio, and every
Gmsh file with meshio, and compares node count, coordinates, cell count,
cell types, connectivity and field values, bit for bit, with what the
writer was asked to write. The VTK connectivity is compared with the one
meshio derives from the Gmsh file through its own node-order tables, which
checks the writer's reordering of second-order elements independently."""
import os
import sys

import meshio
import numpy
import vtk
from vtk.util.numpy_support import vtk_to_numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from roundtrip_common import VTK_TYPE_OF_GMSH, Checker, bulk_elements, cases  # noqa: E402


def expected_points(case):
    return numpy.array([n[1:] for n in case["nodes"]], dtype=float)


def field_array(field):
    values = numpy.array(field["values"], dtype=float)
    return values[:, 0] if values.shape[1] == 1 else values


def read_vtk(path, checker):
    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.ReadAllVectorsOn()
    errors = []
    reader.AddObserver("ErrorEvent", lambda obj, event: errors.append(event))
    output = vtk.vtkFileOutputWindow()
    output.SetFileName(os.devnull)
    vtk.vtkOutputWindow.SetInstance(output)
    reader.Update()
    checker.check(not errors, "%s: VTK reader reported errors" % path)
    return reader.GetOutput()


def check_vtk_reader(case, checker, meshio_cells):
    path = case["base"] + ".vtk"
    grid = read_vtk(path, checker)
    points = vtk_to_numpy(grid.GetPoints().GetData()) if grid.GetPoints() else numpy.zeros((0, 3))
    checker.check(numpy.array_equal(points, expected_points(case)), "%s: VTK points differ" % path)
    bulk = bulk_elements(case)
    checker.check(grid.GetNumberOfCells() == len(bulk), "%s: VTK reads %d cells, expected %d"
                  % (path, grid.GetNumberOfCells(), len(bulk)))
    types = [grid.GetCellType(i) for i in range(grid.GetNumberOfCells())]
    checker.check(types == [VTK_TYPE_OF_GMSH[e[1]] for e in bulk], "%s: VTK cell types %s" % (path, types))
    connectivity = []
    for i in range(grid.GetNumberOfCells()):
        ids = grid.GetCell(i).GetPointIds()
        connectivity.append([ids.GetId(k) for k in range(ids.GetNumberOfIds())])
    checker.check(connectivity == meshio_cells, "%s: VTK connectivity differs from Gmsh's through meshio" % path)
    for field in case["fields"]:
        data = grid.GetPointData() if field["centering"] == "nodes" else grid.GetCellData()
        array = data.GetArray(field["name"])
        if not checker.check(array is not None, "%s: VTK has no array %s" % (path, field["name"])):
            continue
        checker.check(numpy.array_equal(vtk_to_numpy(array), field_array(field)),
                      "%s: VTK values of %s differ" % (path, field["name"]))


def meshio_connectivity(mesh, vtk_types_wanted):
    """Cells of the bulk types, in file order, as lists of point indexes."""
    cells = []
    for block in mesh.cells:
        if block.type in vtk_types_wanted:
            cells.extend(block.data.tolist())
    return cells


def check_meshio(case, checker):
    bulk = bulk_elements(case)
    bulk_meshio_types = set()
    msh_path = case["base"] + ".msh"
    msh = meshio.read(msh_path, file_format="gmsh")
    checker.check(numpy.array_equal(msh.points, expected_points(case)), "%s: meshio points differ" % msh_path)
    n_elements = sum(len(block.data) for block in msh.cells)
    checker.check(n_elements == len(case["elements"]), "%s: meshio reads %d elements, expected %d"
                  % (msh_path, n_elements, len(case["elements"])))
    gmsh_types = []
    for block in msh.cells:
        gmsh_types += [meshio.gmsh.meshio_to_gmsh_type[block.type]] * len(block.data)
    checker.check(gmsh_types == [e[1] for e in case["elements"]], "%s: meshio element types %s" % (msh_path, gmsh_types))
    for block in msh.cells:
        if meshio.gmsh.meshio_to_gmsh_type[block.type] in {e[1] for e in bulk}:
            bulk_meshio_types.add(block.type)
    for field in case["fields"]:
        if field["centering"] == "nodes":
            values = msh.point_data.get(field["name"])
            ok = values is not None and numpy.array_equal(numpy.asarray(values, dtype=float), field_array(field))
        else:
            blocks = msh.cell_data.get(field["name"])
            ok = blocks is not None
            if ok:
                values = numpy.concatenate([numpy.asarray(b, dtype=float) for b, c in zip(blocks, msh.cells)
                                            if c.type in bulk_meshio_types])
                ok = numpy.array_equal(values, field_array(field))
        checker.check(ok, "%s: meshio values of %s differ" % (msh_path, field["name"]))

    vtk_path = case["base"] + ".vtk"
    mesh = meshio.read(vtk_path, file_format="vtk")
    checker.check(numpy.array_equal(mesh.points, expected_points(case)), "%s: meshio points differ" % vtk_path)
    vtk_cells = meshio_connectivity(mesh, {b.type for b in mesh.cells})
    checker.check(len(vtk_cells) == len(bulk), "%s: meshio reads %d cells, expected %d"
                  % (vtk_path, len(vtk_cells), len(bulk)))
    gmsh_bulk_cells = meshio_connectivity(msh, bulk_meshio_types)
    checker.check(vtk_cells == gmsh_bulk_cells,
                  "%s: connectivity differs from the Gmsh file's read by meshio" % vtk_path)
    for field in case["fields"]:
        if field["centering"] == "nodes":
            values = mesh.point_data.get(field["name"])
        else:
            blocks = mesh.cell_data.get(field["name"])
            values = numpy.concatenate(blocks) if blocks is not None else None
        checker.check(values is not None and numpy.array_equal(numpy.asarray(values, dtype=float),
                                                                 field_array(field)),
                      "%s: meshio values of %s differ" % (vtk_path, field["name"]))
    return vtk_cells


def main():
    checker = Checker()
    checked = 0
    for case in cases(sys.argv[1]):
        try:
            vtk_cells = check_meshio(case, checker)
            check_vtk_reader(case, checker, vtk_cells)
        except Exception as error:  # a reader that refuses a file is a failure
            checker.check(False, "%s: %s: %s" % (case["name"], type(error).__name__, error))
        checked += 1
    checker.finish(checked)


if __name__ == "__main__":
    main()
