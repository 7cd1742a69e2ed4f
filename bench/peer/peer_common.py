# What the peer scripts share: the Gmsh file read into a dolfinx mesh, the
# isotropic elastic stiffness on P2 vector Lagrange, and the Krylov solver
# with vexa's multigrid threshold and tolerance (PETSc's defaults otherwise).
from mpi4py import MPI
from petsc4py import PETSc
from dolfinx.io import gmshio
import gmsh
import ufl
from dolfinx import fem


def read_mesh(path):
    """The mesh, its cell tags and its facet tags."""
    # gmshio.read_from_msh of this version returns an undefined name: merge
    # the file and convert the model directly.
    if MPI.COMM_WORLD.rank == 0:
        gmsh.initialize()
        gmsh.option.setNumber("General.Terminal", 0)
        gmsh.merge(path)
    mesh, cells, facets = gmshio.model_to_mesh(gmsh.model, MPI.COMM_WORLD, 0, gdim=3)
    if MPI.COMM_WORLD.rank == 0:
        gmsh.finalize()
    return mesh, cells, facets


def elastic_stiffness(mesh, E, nu):
    """The P2 vector space, its trial and test functions, and the form of the
    isotropic linear elastic stiffness."""
    mu = E / (2 * (1 + nu))
    lmbda = E * nu / ((1 + nu) * (1 - 2 * nu))
    V = fem.VectorFunctionSpace(mesh, ("Lagrange", 2))
    u, v = ufl.TrialFunction(V), ufl.TestFunction(V)
    eps = lambda w: ufl.sym(ufl.grad(w))
    sigma = lambda w: 2 * mu * eps(w) + lmbda * ufl.tr(eps(w)) * ufl.Identity(3)
    return V, u, v, fem.form(ufl.inner(sigma(u), eps(v)) * ufl.dx)


def multigrid_solver(comm, A, ksp_type):
    opts = PETSc.Options()
    opts["ksp_type"] = ksp_type
    opts["pc_type"] = "gamg"
    opts["pc_gamg_threshold"] = 0.01
    opts["ksp_rtol"] = 1e-6
    ksp = PETSc.KSP().create(comm)
    ksp.setOperators(A)
    ksp.setFromOptions()
    return ksp
