# The fixed-step transient of bench/thermal_bench.sh solved by a second
# program (dolfinx) on the same Gmsh file: P2 Lagrange, k = 50, Q = 1000,
# rho cp = 7800 * 500, T_0 = 0, T = 0 on the group "left", backward Euler
# with dt = 10 s. The matrix rho cp / dt M + K is assembled once and the
# solver (CG with GAMG, vexa's threshold 0.01 and tolerance 1e-6) keeps its
# preconditioner from step to step; each step assembles its right-hand side
# and solves. Prints the unknowns, the seconds of reading and of the matrix
# assembly, the steps, the seconds of the first step (preconditioner set-up
# included), the mean seconds of the later steps, the mean iterations of the
# later steps and the largest temperature after the last step.
# usage: transient_heat.py mesh.msh [steps]
import sys, time
t_start = time.perf_counter()
from mpi4py import MPI
from petsc4py import PETSc
import ufl
from dolfinx import fem
from peer_common import read_mesh, multigrid_solver

steps = int(sys.argv[2]) if len(sys.argv) > 2 else 20
mesh, cells, facets = read_mesh(sys.argv[1])
t_read = time.perf_counter()
V = fem.FunctionSpace(mesh, ("Lagrange", 2))
T, v = ufl.TrialFunction(V), ufl.TestFunction(V)
k = fem.Constant(mesh, PETSc.ScalarType(50.0))
Q = fem.Constant(mesh, PETSc.ScalarType(1000.0))
capacity_over_dt = fem.Constant(mesh, PETSc.ScalarType(7800.0 * 500.0 / 10.0))
T_old = fem.Function(V)
T_old.x.array[:] = 0.0
a = fem.form(capacity_over_dt * T * v * ufl.dx + k * ufl.inner(ufl.grad(T), ufl.grad(v)) * ufl.dx)
L = fem.form((capacity_over_dt * T_old + Q) * v * ufl.dx)
dofs = fem.locate_dofs_topological(V, 2, facets.find(2))
bc = fem.dirichletbc(PETSc.ScalarType(0), dofs, V)
A = fem.petsc.assemble_matrix(a, bcs=[bc])
A.assemble()
b = fem.petsc.create_vector(L)
t_matrix = time.perf_counter()
ksp = multigrid_solver(mesh.comm, A, "cg")
Th = fem.Function(V)
walls, iterations = [], []
for step in range(steps):
    t0 = time.perf_counter()
    with b.localForm() as local:
        local.set(0.0)
    fem.petsc.assemble_vector(b, L)
    fem.petsc.apply_lifting(b, [a], bcs=[[bc]])
    b.ghostUpdate(addv=PETSc.InsertMode.ADD, mode=PETSc.ScatterMode.REVERSE)
    fem.petsc.set_bc(b, [bc])
    ksp.solve(b, Th.vector)
    Th.x.scatter_forward()
    T_old.x.array[:] = Th.x.array
    walls.append(time.perf_counter() - t0)
    iterations.append(ksp.getIterationNumber())
    if ksp.getConvergedReason() <= 0:
        sys.exit("the solve of step %d did not converge (%d)" % (step + 1, ksp.getConvergedReason()))
nloc = V.dofmap.index_map.size_local
highest = mesh.comm.allreduce(Th.x.array[:nloc].max() if nloc else -1e300, op=MPI.MAX)
later = max(steps - 1, 1)
if mesh.comm.rank == 0:
    print(V.dofmap.index_map.size_global, "%.3f %.3f" % (t_read - t_start, t_matrix - t_read), steps,
          "%.4f %.4f %.1f" % (walls[0], sum(walls[1:]) / later, sum(iterations[1:]) / later), "%.10e" % highest)
