"""Reads every VTK file with VTK's legacy reader and with meshio, and every
Gmsh file with meshio, and compares node count, coordinates, cell count,
cell types, connectivity and field values, bit for bit, with what the
writer was asked to write, and asks VTK for the size (length, area or
volume) of every cell, which must be positive. The expected VTK
connectivity comes from the Gmsh connectivity through meshio's own
Gmsh-to-VTK node-order table, which checks the writer's reordering of
second-order elements independently; the wedges, which meshio keeps in
Gmsh's orientation, take VTK's order from VTK's documentation.

meshio 5.0 cannot hold 15-node wedges, nor Gmsh element data that cover
only some of the elements (the bulk ones of a mesh with boundary
elements): those files are checked by the VTK reader and by Gmsh alone."""
import os
import sys

import meshio
import meshio.gmsh.common
import numpy
import vtk
from vtk.util.numpy_support import vtk_to_numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from roundtrip_common import VTK_TYPE_OF_GMSH, VTK_WEDGE_ORDER_OF_GMSH, Checker, bulk_elements, cases  # noqa: E402

# meshio's own reordering on reading a VTK wedge (it keeps Gmsh's order for
# wedges internally).
MESHIO_WEDGE_FROM_VTK = [0, 2, 1, 3, 5, 4]


def expected_points(case):
    return numpy.array([n[1:] for n in case["nodes"]], dtype=float)


def field_array(field):
    values = numpy.array(field["values"], dtype=float)
    return values[:, 0] if values.shape[1] == 1 else values


def same_values(values, field):
    expected = field_array(field)
    values = numpy.asarray(values, dtype=float)
    return values.size == expected.size and numpy.array_equal(values.reshape(expected.shape), expected)


def expected_vtk_connectivity(case):
    cells = []
    for element in bulk_elements(case):
        indexes = [tag - 1 for tag in element[2]]
        if element[1] in VTK_WEDGE_ORDER_OF_GMSH:
            cells.append([indexes[k] for k in VTK_WEDGE_ORDER_OF_GMSH[element[1]]])
            continue
        meshio_type = meshio.gmsh.gmsh_to_meshio_type[element[1]]
        cells.append(meshio.gmsh.common._gmsh_to_meshio_order(meshio_type, numpy.array([indexes]))[0].tolist())
    return cells


# The orientation of a solid in Gmsh's order, from the case: the sign of
# the edge vectors' triple product at local node 0 along the reference axes
# (nodes 1, 2, 3 for tetrahedra and prisms, 1, 3, 4 for hexahedra).
AXES_OF_SOLID = {4: (1, 2, 3), 11: (1, 2, 3), 6: (1, 2, 3), 18: (1, 2, 3), 5: (1, 3, 4), 12: (1, 3, 4),
                 17: (1, 3, 4), 7: (1, 3, 4)}


def gmsh_orientation(case, element):
    if element[1] not in AXES_OF_SOLID:
        return 1.0
    x = {n[0]: numpy.array(n[1:]) for n in case["nodes"]}
    nodes = element[2]
    a, b, c = (x[nodes[k]] - x[nodes[0]] for k in AXES_OF_SOLID[element[1]])
    return numpy.sign(numpy.dot(numpy.cross(a, b), c))


# VTK's own measure of every cell, its size (length, area or volume) from
# vtkCellSizeFilter: a solid written in the wrong node order has the
# opposite sign to the element it came from (for a well shaped element, a
# negative volume). VTK cannot split a triquadratic hexahedron and gives it
# the size 0; there the sign of the Jacobian of VTK's shape functions at
# the cell's parametric centre speaks instead (a hexahedron's parametric
# frame is right-handed, unlike a wedge's).
def check_positive_sizes(case, path, grid, checker):
    sizes = vtk.vtkCellSizeFilter()
    sizes.SetInputData(grid)
    sizes.Update()
    data = sizes.GetOutput().GetCellData()
    measure = {1: "Length", 2: "Area", 3: "Volume"}
    for i, element in enumerate(bulk_elements(case)):
        cell = grid.GetCell(i)
        dimension = cell.GetCellDimension()
        if dimension == 0:
            continue
        expected = gmsh_orientation(case, element)
        size = data.GetArray(measure[dimension]).GetValue(i)
        if not (size == 0 and grid.GetCellType(i) == 29):
            checker.check(size * expected > 0, "%s: VTK gives cell %d (type %d) the size %g, the element's "
                          "orientation is %+d" % (path, i, grid.GetCellType(i), size, expected))
        else:
            n = cell.GetNumberOfPoints()
            derivatives = [0.0] * (3 * n)
            cell.InterpolateDerivs(centre_of(cell), derivatives)
            points = numpy.array([grid.GetPoint(cell.GetPointId(k)) for k in range(n)])
            jacobian = numpy.linalg.det(numpy.array(derivatives).reshape(3, n) @ points)
            checker.check(jacobian * expected > 0, "%s: VTK's Jacobian of cell %d (type %d) is %g, the element's "
                          "orientation is %+d" % (path, i, grid.GetCellType(i), jacobian, expected))


def centre_of(cell):
    centre = [0.0, 0.0, 0.0]
    cell.GetParametricCenter(centre)
    return centre


def read_vtk(path, checker):
    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.ReadAllVectorsOn()
    errors = []
    reader.AddObserver("ErrorEvent", lambda obj, event: errors.append(event))
    reader.AddObserver("WarningEvent", lambda obj, event: errors.append(event))
    reader.Update()
    checker.check(not errors, "%s: VTK reader reported %s" % (path, errors))
    return reader.GetOutput()


def check_vtk_reader(case, checker):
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
    checker.check(connectivity == expected_vtk_connectivity(case), "%s: VTK connectivity differs" % path)
    check_positive_sizes(case, path, grid, checker)
    for field in case["fields"]:
        data = grid.GetPointData() if field["centering"] == "nodes" else grid.GetCellData()
        array = data.GetArray(field["name"])
        if checker.check(array is not None, "%s: VTK has no array %s" % (path, field["name"])):
            checker.check(same_values(vtk_to_numpy(array), field),
                          "%s: VTK values of %s differ" % (path, field["name"]))


def meshio_can_hold(case):
    return all(e[1] != 18 for e in case["elements"])


def check_meshio_vtk(case, checker):
    path = case["base"] + ".vtk"
    mesh = meshio.read(path, file_format="vtk")
    checker.check(numpy.array_equal(mesh.points, expected_points(case)), "%s: meshio points differ" % path)
    cells = []
    for block in mesh.cells:
        for row in block.data.tolist():
            if block.type == "wedge":
                row = [row[MESHIO_WEDGE_FROM_VTK.index(k)] for k in range(6)]
            cells.append(row)
    checker.check(cells == expected_vtk_connectivity(case), "%s: meshio connectivity differs" % path)
    for field in case["fields"]:
        if field["centering"] == "nodes":
            values = mesh.point_data.get(field["name"])
        else:
            blocks = mesh.cell_data.get(field["name"])
            values = numpy.concatenate(blocks) if blocks is not None else None
        checker.check(values is not None and same_values(values, field),
                      "%s: meshio values of %s differ" % (path, field["name"]))


def check_meshio_gmsh(case, checker):
    path = case["base"] + ".msh"
    mesh = meshio.read(path, file_format="gmsh")
    checker.check(numpy.array_equal(mesh.points, expected_points(case)), "%s: meshio points differ" % path)
    types = []
    for block in mesh.cells:
        types += [meshio.gmsh.meshio_to_gmsh_type[block.type]] * len(block.data)
    checker.check(types == [e[1] for e in case["elements"]], "%s: meshio element types %s" % (path, types))
    for field in case["fields"]:
        if field["centering"] == "nodes":
            values = mesh.point_data.get(field["name"])
        else:
            blocks = mesh.cell_data.get(field["name"])
            values = numpy.concatenate(blocks) if blocks is not None else None
        checker.check(values is not None and same_values(values, field),
                      "%s: meshio values of %s differ" % (path, field["name"]))


def main():
    checker = Checker()
    checked = 0
    for case in cases(sys.argv[1]):
        steps = [check_vtk_reader]
        if meshio_can_hold(case):
            steps.append(check_meshio_vtk)
            if len(bulk_elements(case)) == len(case["elements"]):
                steps.append(check_meshio_gmsh)
        for step in steps:
            try:
                step(case, checker)
            except Exception as error:  # a reader that refuses a file is a failure
                checker.check(False, "%s: %s: %s: %s" % (case["name"], step.__name__, type(error).__name__, error))
        checked += 1
    checker.finish(checked)


if __name__ == "__main__":
    main()
