# The cantilever of bench/elastic_peer_bench.sh solved by a second program
# (dolfinx) on the same Gmsh file: P2 vector Lagrange, GAMG with the
# rigid-body near-null space. Prints the unknowns, the seconds of reading,
# assembly and solve, the iterations, the largest displacement and the
# solver's converged reason. usage: elastic_cantilever.py mesh.msh
import sys, time
t_start = time.perf_counter()
from mpi4py import MPI
from petsc4py import PETSc
import numpy as np
import ufl
from dolfinx import fem, io
from peer_common import read_mesh, elastic_stiffness, multigrid_solver

path = sys.argv[1]
mesh, cells, facets = read_mesh(path)
t_read = time.perf_counter()
V, u, v, a = elastic_stiffness(mesh, 200e3, 0.3)
f = fem.Constant(mesh, PETSc.ScalarType((0, 0, -1)))
L = fem.form(ufl.inner(f, v) * ufl.dx)
left = facets.find(2)
dofs = fem.locate_dofs_topological(V, 2, left)
bc = fem.dirichletbc(np.zeros(3, dtype=PETSc.ScalarType), dofs, V)
A = fem.petsc.assemble_matrix(a, bcs=[bc]); A.assemble()
b = fem.petsc.assemble_vector(L)
fem.petsc.apply_lifting(b, [a], bcs=[[bc]])
b.ghostUpdate(addv=PETSc.InsertMode.ADD, mode=PETSc.ScatterMode.REVERSE)
fem.petsc.set_bc(b, [bc])
# The six rigid-body modes at the dof coordinates, orthonormalised.
x = V.tabulate_dof_coordinates()
nloc = V.dofmap.index_map.size_local
xs = x[:nloc]
basis = [fem.Function(V) for _ in range(6)]
arrs = [bf.x.array for bf in basis]
for i in range(3):
    arrs[i][i:3 * nloc:3] = 1.0
arrs[3][0:3*nloc:3] = -xs[:, 1]; arrs[3][1:3*nloc:3] = xs[:, 0]
arrs[4][0:3*nloc:3] = xs[:, 2];  arrs[4][2:3*nloc:3] = -xs[:, 0]
arrs[5][2:3*nloc:3] = xs[:, 1];  arrs[5][1:3*nloc:3] = -xs[:, 2]
vecs = [bf.vector for bf in basis]
from dolfinx import la
la.orthonormalize(vecs)
A.setNearNullSpace(PETSc.NullSpace().create(vectors=vecs))
t_build = time.perf_counter()
ksp = multigrid_solver(mesh.comm, A, "gmres")
uh = fem.Function(V)
ksp.solve(b, uh.vector)
uh.x.scatter_forward()
t_solve = time.perf_counter()
loc = uh.x.array[:3 * nloc].reshape(-1, 3)
m = np.sqrt((loc ** 2).sum(axis=1)).max() if nloc else 0.0
m = mesh.comm.allreduce(m, op=MPI.MAX)
ndofs = V.dofmap.index_map.size_global * 3
if mesh.comm.rank == 0:
    print(ndofs, "%.3f %.3f %.3f" % (t_read - t_start, t_build - t_read, t_solve - t_build),
          ksp.getIterationNumber(), "%.10e" % m, ksp.getConvergedReason())
