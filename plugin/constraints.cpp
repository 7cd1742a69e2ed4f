// Multi-freedom constraints (implicit, inclined symmetry, radial, mimic)
// imposed exactly by elimination. Each independent constraint makes one
// unknown, its slave, a linear combination of other unknowns plus a
// constant, so that u = T ū + g, and the system solved is
//
//   Tᵀ K T ū = Tᵀ (b − K g).
//
// Penalty terms would hold the constraints only approximately and at the
// price of K's conditioning: with a weight large enough to hold them, an
// iterative solver stops on a preconditioned residual while the true one
// has not dropped, and even a factorisation loses digits. The eliminated
// system keeps the conditioning of K.
//
// Every process eliminates the same gathered list in the same order, so
// the slaves and their expressions do not depend on the number of
// processes.
#include "petsc_helpers.h"
#include "vexa.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

struct term_t {
  PetscInt column = 0;
  double a = 0;
};

// u[slave] = constant + sum of a u[column] over the terms, whose columns
// are free unknowns (neither slaves nor prescribed).
struct slave_t {
  std::vector<term_t> terms;
  double constant = 0;
};

// Below this fraction of a constraint's own coefficients a coefficient left
// by substitution is round-off: the constraint repeats others there.
constexpr double dependence_tolerance = 1e-10;

template <typename T>
int all_gather(const std::vector<T> &local, std::vector<T> *all) {
  if (zorvan.nprocs == 1) {
    *all = local;
    return 0;
  }
  const int bytes = static_cast<int>(local.size() * sizeof(T));
  std::vector<int> counts(zorvan.nprocs), offsets(zorvan.nprocs);
  VEXA_PETSC(MPI_Allgather(&bytes, 1, MPI_INT, counts.data(), 1, MPI_INT, PETSC_COMM_WORLD));
  int total = 0;
  for (int r = 0; r < zorvan.nprocs; r++) {
    offsets[r] = total;
    total += counts[r];
  }
  all->resize(static_cast<std::size_t>(total) / sizeof(T));
  VEXA_PETSC(MPI_Allgatherv(local.data(), bytes, MPI_BYTE, all->data(), counts.data(), offsets.data(), MPI_BYTE,
                            PETSC_COMM_WORLD));
  return 0;
}

struct prescribed_t {
  PetscInt row = 0;
  double value = 0;
};

const char *group_name(int ordinal) {
  const auto &groups = vexa.mesh->physical_entities.items();
  return ordinal >= 0 && ordinal < static_cast<int>(groups.size()) ? groups[ordinal]->name : "?";
}

const char *text_of(int group, int text) {
  const auto &groups = vexa.mesh->physical_entities.items();
  if (group < 0 || group >= static_cast<int>(groups.size()))
    return "?";
  int k = 0;
  for (const bc_t *bc = groups[group]->bcs; bc != nullptr; bc = bc->next, k++)
    if (k == text)
      return bc->string != nullptr ? bc->string : "?";
  return "?";
}

class eliminator {
 public:
  explicit eliminator(const std::vector<prescribed_t> &prescribed) {
    for (const prescribed_t &p : prescribed)
      known_[p.row] = p.value;
  }

  int add(const vexa_constraint_t &constraint) {
    // The constraint over free unknowns: prescribed values and slaves'
    // constants move to the right-hand side.
    std::vector<term_t> terms;
    double constant = constraint.constant;
    double scale = 0, moved = std::fabs(constant);
    for (int j = 0; j < constraint.n; j++) {
      const PetscInt row = constraint.row[j];
      const double c = constraint.coefficient[j];
      scale = std::max(scale, std::fabs(c));
      if (auto known = known_.find(row); known != known_.end()) {
        constant -= c * known->second;
        moved += std::fabs(c * known->second);
      } else if (auto slave = slaves_.find(row); slave != slaves_.end()) {
        constant -= c * slave->second.constant;
        moved += std::fabs(c * slave->second.constant);
        for (const term_t &t : slave->second.terms)
          accumulate(terms, t.column, c * t.a);
      } else {
        accumulate(terms, row, c);
      }
    }
    std::erase_if(terms, [&](const term_t &t) { return std::fabs(t.a) <= dependence_tolerance * scale; });
    if (terms.empty()) {
      // Implied by the conditions already imposed, unless it asks for
      // another value than they give.
      if (std::fabs(constant) <= 1e-9 * moved || std::fabs(constant) <= 1e-300)
        return 0;
      return zorvan_push_error_message("boundary condition '%s' of physical group '%s' contradicts the other "
                                       "conditions at node %d",
                                       text_of(constraint.group, constraint.text), group_name(constraint.group),
                                       vexa.mesh->node[constraint.node].tag);
    }
    const std::size_t s = choose_slave(terms);
    const PetscInt slave_row = terms[s].column;
    slave_t expression;
    expression.constant = constant / terms[s].a;
    for (std::size_t j = 0; j < terms.size(); j++)
      if (j != s)
        expression.terms.push_back({terms[j].column, -terms[j].a / terms[s].a});
    substitute_everywhere(slave_row, expression);
    for (const term_t &t : expression.terms)
      referenced_by_[t.column].push_back(slave_row);
    slaves_.emplace(slave_row, std::move(expression));
    return 0;
  }

  const std::unordered_map<PetscInt, slave_t> &slaves() const { return slaves_; }

 private:
  static void accumulate(std::vector<term_t> &terms, PetscInt column, double a) {
    for (term_t &t : terms)
      if (t.column == column) {
        t.a += a;
        return;
      }
    terms.push_back({column, a});
  }

  // The first unknown (the constrained node's own come first) whose
  // coefficient is within a factor two of the largest: a well-scaled pivot
  // that tends to leave the other node of a mimic as the master.
  static std::size_t choose_slave(const std::vector<term_t> &terms) {
    double largest = 0;
    for (const term_t &t : terms)
      largest = std::max(largest, std::fabs(t.a));
    for (std::size_t j = 0; j < terms.size(); j++)
      if (std::fabs(terms[j].a) >= 0.5 * largest)
        return j;
    return 0;
  }

  // The earlier slaves that used the new slave as a master now use its
  // expression, so that every expression holds free unknowns only.
  void substitute_everywhere(PetscInt slave_row, const slave_t &expression) {
    auto users = referenced_by_.find(slave_row);
    if (users == referenced_by_.end())
      return;
    std::vector<PetscInt> rows = std::move(users->second);
    referenced_by_.erase(users);
    for (PetscInt user : rows) {
      auto found = slaves_.find(user);
      if (found == slaves_.end())
        continue;
      slave_t &other = found->second;
      double a = 0;
      std::erase_if(other.terms, [&](const term_t &t) {
        if (t.column != slave_row)
          return false;
        a += t.a;
        return true;
      });
      if (a == 0)
        continue;
      other.constant += a * expression.constant;
      for (const term_t &t : expression.terms) {
        accumulate(other.terms, t.column, a * t.a);
        referenced_by_[t.column].push_back(user);
      }
    }
  }

  std::unordered_map<PetscInt, double> known_;
  std::unordered_map<PetscInt, slave_t> slaves_;
  std::unordered_map<PetscInt, std::vector<PetscInt>> referenced_by_;
};

bool owned_row(PetscInt row) { return row >= vexa.first_row && row < vexa.last_row; }

// T (global_size square) and g from the slaves: a slave's row holds its
// terms and an explicit zero on the diagonal (so that Tᵀ K T keeps a place
// there for the unit that makes the eliminated row regular); every other
// row is the identity's.
int build_transformation(const std::unordered_map<PetscInt, slave_t> &slaves) {
  const PetscInt local = vexa.last_row - vexa.first_row;
  std::vector<PetscInt> diagonal(local, 1), off_diagonal(local, 0);
  for (const auto &[row, slave] : slaves) {
    if (!owned_row(row))
      continue;
    for (const term_t &t : slave.terms)
      (owned_row(t.column) ? diagonal : off_diagonal)[row - vexa.first_row]++;
  }
  VEXA_PETSC(vexa.T.reset());
  VEXA_PETSC(MatCreateAIJ(PETSC_COMM_WORLD, local, local, vexa.global_size, vexa.global_size, 0, diagonal.data(), 0,
                          off_diagonal.data(), vexa.T.out()));
  if (vexa.dofs > 1 && vexa.mesh->ordering == ordering_node && !vexa.no_block_size)
    VEXA_PETSC(MatSetBlockSize(vexa.T.get(), vexa.dofs));
  VEXA_PETSC(vexa.g.reset());
  VEXA_PETSC(MatCreateVecs(vexa.T.get(), nullptr, vexa.g.out()));
  VEXA_PETSC(VecSet(vexa.g.get(), 0));
  for (PetscInt row = vexa.first_row; row < vexa.last_row; row++) {
    auto found = slaves.find(row);
    if (found == slaves.end()) {
      VEXA_PETSC(MatSetValue(vexa.T.get(), row, row, 1.0, INSERT_VALUES));
      continue;
    }
    VEXA_PETSC(MatSetValue(vexa.T.get(), row, row, 0.0, INSERT_VALUES));
    for (const term_t &t : found->second.terms)
      VEXA_PETSC(MatSetValue(vexa.T.get(), row, t.column, t.a, INSERT_VALUES));
    VEXA_PETSC(VecSetValue(vexa.g.get(), row, found->second.constant, INSERT_VALUES));
  }
  VEXA_PETSC(MatAssemblyBegin(vexa.T.get(), MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(vexa.T.get(), MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(VecAssemblyBegin(vexa.g.get()));
  VEXA_PETSC(VecAssemblyEnd(vexa.g.get()));
  return 0;
}

// Tᵀ A T with diagonal d on the slaves' rows (whose rows and columns the
// product leaves empty).
int transform_matrix(Mat A, owned_mat &result, double d, const std::unordered_map<PetscInt, slave_t> &slaves) {
  VEXA_PETSC(result.reset());
  // The product works on the scalar sparse formats; a matrix stored by its
  // upper triangle is expanded first.
  PetscBool scalar = PETSC_FALSE;
  VEXA_PETSC(PetscObjectTypeCompareAny(reinterpret_cast<PetscObject>(A), &scalar, MATSEQAIJ, MATMPIAIJ, ""));
  owned_mat expanded;
  if (!scalar) {
    VEXA_PETSC(MatConvert(A, MATAIJ, MAT_INITIAL_MATRIX, expanded.out()));
    A = expanded.get();
  }
  VEXA_PETSC(MatPtAP(A, vexa.T.get(), MAT_INITIAL_MATRIX, PETSC_DEFAULT, result.out()));
  for (const auto &[row, slave] : slaves)
    if (owned_row(row))
      VEXA_PETSC(MatSetValue(result.get(), row, row, d, INSERT_VALUES));
  VEXA_PETSC(MatAssemblyBegin(result.get(), MAT_FINAL_ASSEMBLY));
  VEXA_PETSC(MatAssemblyEnd(result.get(), MAT_FINAL_ASSEMBLY));
  return 0;
}

int transform_rhs(void) {
  owned_vec residual;
  VEXA_PETSC(VecDuplicate(vexa.b.get(), residual.out()));
  VEXA_PETSC(MatMult(vexa.K.get(), vexa.g.get(), residual.get()));
  VEXA_PETSC(VecAYPX(residual.get(), -1.0, vexa.b.get()));
  if (!vexa.b_constrained)
    VEXA_PETSC(VecDuplicate(vexa.b.get(), vexa.b_constrained.out()));
  VEXA_PETSC(MatMultTranspose(vexa.T.get(), residual.get(), vexa.b_constrained.get()));
  return 0;
}

void release_transformation(void) {
  vexa.T.reset();
  vexa.g.reset();
  vexa.K_constrained.reset();
  vexa.M_constrained.reset();
  vexa.b_constrained.reset();
}

}  // namespace

int vexa_constraints_apply(void) {
  int local_count = static_cast<int>(vexa.constraints.size()), count = 0;
  VEXA_PETSC(MPI_Allreduce(&local_count, &count, 1, MPI_INT, MPI_SUM, PETSC_COMM_WORLD));
  if (count == 0) {
    release_transformation();
    return 0;
  }

  std::vector<vexa_constraint_t> all;
  std::vector<prescribed_t> local_prescribed, prescribed;
  for (int k = 0; k < vexa.n_dirichlet_rows; k++)
    local_prescribed.push_back({vexa.dirichlet_indexes[k], vexa.dirichlet_values[k]});
  if (all_gather(vexa.constraints, &all) != 0 || all_gather(local_prescribed, &prescribed) != 0)
    return -1;

  eliminator elimination(prescribed);
  for (const vexa_constraint_t &constraint : all)
    if (elimination.add(constraint) != 0)
      return -1;
  if (build_transformation(elimination.slaves()) != 0)
    return -1;
  if (transform_matrix(vexa.K.get(), vexa.K_constrained, 1.0, elimination.slaves()) != 0)
    return -1;
  if (vexa.M && transform_matrix(vexa.M.get(), vexa.M_constrained, 0.0, elimination.slaves()) != 0)
    return -1;
  if (vexa.b && transform_rhs() != 0)
    return -1;
  return 0;
}

Mat vexa_system_matrix(void) { return vexa.K_constrained ? vexa.K_constrained.get() : vexa.K.get(); }

Mat vexa_system_mass(void) { return vexa.M_constrained ? vexa.M_constrained.get() : vexa.M.get(); }

Vec vexa_system_rhs(void) { return vexa.b_constrained ? vexa.b_constrained.get() : vexa.b.get(); }

int vexa_expand_solution(Vec reduced, Vec full) {
  if (!vexa.T) {
    if (reduced != full)
      VEXA_PETSC(VecCopy(reduced, full));
    return 0;
  }
  if (reduced == full) {
    owned_vec copy;
    VEXA_PETSC(VecDuplicate(reduced, copy.out()));
    VEXA_PETSC(VecCopy(reduced, copy.get()));
    VEXA_PETSC(MatMult(vexa.T.get(), copy.get(), full));
  } else {
    VEXA_PETSC(MatMult(vexa.T.get(), reduced, full));
  }
  VEXA_PETSC(VecAXPY(full, 1.0, vexa.g.get()));
  return 0;
}

void vexa_constraints_free(void) {
  release_transformation();
  vexa.constraints.clear();
}
