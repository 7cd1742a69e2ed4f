# The natural vibration of bench/modal_bench.sh as a CalculiX input, from
# the same Gmsh file: its ten-node tetrahedra as C3D10 (meshio reads them in
# the order CalculiX wants), the nodes of the group "left" (tag 2) clamped,
# E = 200e3, nu = 0.3, rho = 7.85e-9 and *FREQUENCY for the modes asked
# for. Writes the input to standard output. usage: modal_calculix.py
# mesh.msh [modes]
import sys
import numpy as np
import meshio

path = sys.argv[1]
modes = int(sys.argv[2]) if len(sys.argv) > 2 else 10
mesh = meshio.read(path)
out = sys.stdout
out.write("*NODE, NSET=NALL\n")
for i, (x, y, z) in enumerate(mesh.points, start=1):
    out.write("%d, %.17g, %.17g, %.17g\n" % (i, x, y, z))
left = set()
number = 1
out.write("*ELEMENT, TYPE=C3D10, ELSET=EALL\n")
for block, tags in zip(mesh.cells, mesh.cell_data["gmsh:physical"]):
    if block.type == "tetra10":
        for cell in block.data:
            out.write("%d, %s\n" % (number, ", ".join(str(n + 1) for n in cell)))
            number += 1
    elif block.type == "triangle6":
        left.update(int(n) + 1 for n in np.unique(block.data[np.asarray(tags) == 2]))
out.write("*NSET, NSET=NLEFT\n")
for n in sorted(left):
    out.write("%d,\n" % n)
out.write("""*BOUNDARY
NLEFT, 1, 3
*MATERIAL, NAME=STEEL
*ELASTIC
200e3, 0.3
*DENSITY
7.85e-9
*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL
*STEP
*FREQUENCY
%d
*END STEP
""" % modes)
