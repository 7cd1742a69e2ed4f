# The natural vibration of bench/modal_bench.sh solved by a second program
# (dolfinx with slepc4py) on the same Gmsh file: P2 vector Lagrange, the
# consistent mass (K and M in PETSc's full storage, as dolfinx assembles
# them), the clamp on the group "left", and vexa's eigen-solve:
# M phi = lambda K phi (lambda = 1/omega^2) by Krylov-Schur on K^-1 M (the
# shift transformation at 0), the largest eigenvalues in magnitude, the
# tolerance 1e-6 relative to the matrix norms, no purification, K factorised
# once by MUMPS's Cholesky (K marked positive definite). The clamped rows
# hold 1 on K's diagonal and 0 on M's, as in vexa, so that they give
# lambda = 0, at the far end of the spectrum. Prints the unknowns, the
# seconds of reading, assembly and eigen-solve, the converged pairs and the
# first and tenth frequencies. usage: modal.py mesh.msh [modes]
import sys, time
t_start = time.perf_counter()
from mpi4py import MPI
from petsc4py import PETSc
from slepc4py import SLEPc
import numpy as np
import ufl
from dolfinx import fem
from peer_common import read_mesh, elastic_stiffness

path = sys.argv[1]
modes = int(sys.argv[2]) if len(sys.argv) > 2 else 10
mesh, cells, facets = read_mesh(path)
t_read = time.perf_counter()
E, nu, rho = 200e3, 0.3, 7.85e-9
V, u, v, k = elastic_stiffness(mesh, E, nu)
# The mass by the rule vexa (and CalculiX) take for it in an eigen-problem,
# the stiffness's four points on a tetrahedron (degree 2), not the exact
# degree 4 that dolfinx would choose: with the exact mass the tenth
# frequency of the 72,117-unknown cantilever moves by 7.4e-7.
m = fem.form(rho * ufl.inner(u, v) * ufl.dx(metadata={"quadrature_degree": 2}))
dofs = fem.locate_dofs_topological(V, 2, facets.find(2))
bc = fem.dirichletbc(np.zeros(3, dtype=PETSc.ScalarType), dofs, V)
K = fem.petsc.assemble_matrix(k, bcs=[bc], diagonal=1.0)
K.assemble()
M = fem.petsc.assemble_matrix(m, bcs=[bc], diagonal=0.0)
M.assemble()
t_build = time.perf_counter()

K.setOption(PETSc.Mat.Option.SPD, True)
solver = SLEPc.EPS().create(mesh.comm)
solver.setOperators(M, K)
solver.setProblemType(SLEPc.EPS.ProblemType.GHEP)
solver.setWhichEigenpairs(SLEPc.EPS.Which.LARGEST_MAGNITUDE)
solver.setDimensions(modes, PETSc.DECIDE, PETSc.DECIDE)
solver.setTolerances(1e-6, PETSc.DEFAULT)
solver.setConvergenceTest(SLEPc.EPS.Conv.NORM)
solver.setPurify(False)
st = solver.getST()
st.setType(SLEPc.ST.Type.SHIFT)
ksp = st.getKSP()
ksp.setType(PETSc.KSP.Type.PREONLY)
pc = ksp.getPC()
pc.setType(PETSc.PC.Type.CHOLESKY)
pc.setFactorSolverType("mumps")
solver.setFromOptions()
solver.solve()
t_solve = time.perf_counter()

converged = solver.getConverged()
f = [1 / np.sqrt(solver.getEigenvalue(i).real) / (2 * np.pi) for i in range(min(converged, modes))]
if mesh.comm.rank == 0:
    print(V.dofmap.index_map.size_global * 3, "%.3f %.3f %.3f" % (t_read - t_start, t_build - t_read, t_solve - t_build),
          converged, "%.9e %.9e" % (f[0], f[-1]))
