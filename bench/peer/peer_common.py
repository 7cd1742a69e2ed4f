# What the peer scripts share: the Gmsh file read into a dolfinx mesh, and
# the Krylov solver with vexa's multigrid threshold and tolerance (PETSc's
# defaults otherwise).
from mpi4py import MPI
from petsc4py import PETSc
from dolfinx.io import gmshio
import gmsh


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
