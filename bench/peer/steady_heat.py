# The steady heat case of bench/thermal_bench.sh solved by a second program
# (dolfinx) on the same Gmsh file: P2 Lagrange, k = 50, Q = 1000, T = 0 on
# the group "left", CG with GAMG (vexa's threshold 0.01 and tolerance 1e-6,
# PETSc's defaults otherwise). No nodal gradients are recovered here: the
# figure is reading, assembly and solve. Prints the unknowns, the seconds of
# reading, assembly and solve, the iterations and the largest temperature
# (Q L^2 / (2 k) = 1000 on the 10-long bar). usage: steady_heat.py mesh.msh
import sys, time
t_start = time.perf_counter()
from mpi4py import MPI
from petsc4py import PETSc
import ufl
from dolfinx import fem
from peer_common import read_mesh, multigrid_solver

mesh, cells, facets = read_mesh(sys.argv[1])
t_read = time.perf_counter()
V = fem.FunctionSpace(mesh, ("Lagrange", 2))
T, v = ufl.TrialFunction(V), ufl.TestFunction(V)
a = fem.form(fem.Constant(mesh, PETSc.ScalarType(50.0)) * ufl.inner(ufl.grad(T), ufl.grad(v)) * ufl.dx)
L = fem.form(fem.Constant(mesh, PETSc.ScalarType(1000.0)) * v * ufl.dx)
dofs = fem.locate_dofs_topological(V, 2, facets.find(2))
bc = fem.dirichletbc(PETSc.ScalarType(0), dofs, V)
A = fem.petsc.assemble_matrix(a, bcs=[bc])
A.assemble()
b = fem.petsc.assemble_vector(L)
fem.petsc.apply_lifting(b, [a], bcs=[[bc]])
b.ghostUpdate(addv=PETSc.InsertMode.ADD, mode=PETSc.ScatterMode.REVERSE)
fem.petsc.set_bc(b, [bc])
t_build = time.perf_counter()
ksp = multigrid_solver(mesh.comm, A, "cg")
Th = fem.Function(V)
ksp.solve(b, Th.vector)
Th.x.scatter_forward()
t_solve = time.perf_counter()
nloc = V.dofmap.index_map.size_local
highest = mesh.comm.allreduce(Th.x.array[:nloc].max() if nloc else -1e300, op=MPI.MAX)
if mesh.comm.rank == 0:
    print(V.dofmap.index_map.size_global, "%.3f %.3f %.3f" % (t_read - t_start, t_build - t_read, t_solve - t_build),
          ksp.getIterationNumber(), "%.10e" % highest, ksp.getConvergedReason())
