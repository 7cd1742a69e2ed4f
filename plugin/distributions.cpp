// Material properties given as a variable (uniform), as a mesh physical
// property (a value per material) or as a function of the coordinates, and
// their value at a point of an element.
#include "vexa.h"

// Binds a material quantity's name to one source and later reads that source's value at a point.
// vexa_distribution_init stores the first match among variable, property and function, and
// vexa_distribution_evaluate tests the stored pointers in that same order. A property also needs
// the element's material, and evaluating it writes the point into the mesh's shared coordinate
// variables. The last part walks an expression tree and puts each factor it reaches to a caller's
// predicate.
vexa_distribution_t distribution_E, distribution_nu, distribution_rho;
vexa_distribution_t distribution_fx, distribution_fy, distribution_fz;
vexa_distribution_t distribution_alpha, distribution_T, distribution_T0;
vexa_distribution_t distribution_k, distribution_Q, distribution_kappa, distribution_cp;

// A name found nowhere is no error: the result is still 0, so callers must look at defined. The
// reset comes first so that a second call keeps no source from an earlier one.
int vexa_distribution_init(vexa_distribution_t *distribution, const char *name) {
  *distribution = vexa_distribution_t{};
  distribution->name = name;
  if ((distribution->variable = zorvan_get_variable_ptr(name)) != nullptr) {
    distribution->defined = 1;
    return 0;
  }
  if (physical_property_t *property = zorvan_mesh.physical_properties.find(name); property != nullptr) {
    distribution->property = property;
    distribution->defined = 1;
    return 0;
  }
  if (function_t *function = zorvan_get_function_ptr(name); function != nullptr) {
    // In a three-dimensional problem f(x,y) is refused, 2 arguments against 3, and the
    // distribution stays unbound.
    if (function->n_arguments != vexa.dimensions)
      return zorvan_push_error_message(
          "function '%s' should have %d arguments instead of %d to be used as a distribution", name, vexa.dimensions,
          function->n_arguments);
    distribution->function = function;
    distribution->defined = 1;
  }
  return 0;
}

namespace {

double evaluate_property(vexa_distribution_t *distribution, material_t *material, const double *x) {
  const char *name = distribution->property->name;
  if (material == nullptr) {
    if (zorvan_get_function_ptr(name) == nullptr) {
      zorvan_push_error_message("cannot find neither property nor function '%s'", name);
      zorvan_runtime_error();
    }
    return 0;
  }
  property_data_t *datum = material->property_datums.find(name);
  // datum is dereferenced below, so the run has to end here.
  if (datum == nullptr) {
    zorvan_push_error_message("cannot find property '%s' in material '%s'", name, material->name);
    zorvan_runtime_error();
  }
  // The expression sees the point only through these variables, so they are set before it is
  // evaluated. They keep the point afterwards, and in two dimensions z keeps its former value.
  var_t *coordinates[3] = {zorvan_mesh.var_x, zorvan_mesh.var_y, zorvan_mesh.var_z};
  for (int d = 0; d < vexa.dimensions && d < 3; d++)
    if (coordinates[d] != nullptr)
      *coordinates[d]->value = x[d];
  return zorvan_evaluate_expression(&datum->expr);
}

}  // namespace

double vexa_distribution_evaluate(vexa_distribution_t *distribution, material_t *material, const double *x) {
  if (distribution->variable != nullptr)
    return *distribution->variable->value;
  if (distribution->property != nullptr)
    return evaluate_property(distribution, material, x);
  if (distribution->function != nullptr)
    return zorvan_evaluate_function(distribution->function, x);
  // An unbound distribution gives 0, which looks the same as a real zero.
  return 0;
}

int vexa_distribution_check_material(const vexa_distribution_t *distribution, const element_t *element) {
  const physical_entity_t *group = element->physical_entity;
  if (distribution->property == nullptr || group == nullptr || group->material != nullptr)
    return 0;
  std::string materials;
  // Two materials, steel and brass, give 'steel', 'brass'.
  for (const auto &material : zorvan_mesh.materials)
    materials += (materials.empty() ? "'" : ", '") + std::string(material->name) + "'";
  // The hint is pushed before the message whose closing colon introduces it, so the order of the
  // two pushes matters.
  zorvan_push_error_message("give it one with PHYSICAL_GROUP %s MATERIAL name", group->name);
  return zorvan_push_error_message("physical group '%s' has no material, and '%s' is a property of the materials (%s):",
                                   group->name, distribution->name, materials.c_str());
}

namespace {

// Names are bound on earlier lines, so calls never loop; the depth only
// bounds the walk.
bool expression_reads_below(const expr_t *expression, const std::function<bool(const factor_t &)> &reads, int depth) {
  // Nested arguments and function bodies both add to the depth; a read below level 64 is reported
  // as none.
  if (expression == nullptr || depth > 64)
    return false;
  for (int i = 0; i < expression->n_factors; i++) {
    const factor_t &factor = expression->factors[i];
    if (reads(factor))
      return true;
    int arguments = 0;
    switch (factor.type & ZORVAN_FACTOR_KIND_MASK) {
      case ZORVAN_FACTOR_USER_FUNCTION:
        // A read inside the body counts as a read by the calling expression. Functions of other
        // types have only their arguments searched.
        if (factor.function->type == ZORVAN_FUNCTION_ALGEBRAIC &&
            expression_reads_below(&factor.function->algebraic_expression, reads, depth + 1))
          return true;
        arguments = factor.function->n_arguments;
        break;
      // This is the most the builtin accepts, not what the call passed, so a non-null factor.arg
      // must hold that many entries.
      case ZORVAN_FACTOR_BUILTIN_FUNCTION: arguments = factor.builtin_function_row->max_arguments; break;
      case ZORVAN_FACTOR_BUILTIN_FUNCTIONAL: arguments = factor.builtin_functional_row->max_arguments; break;
      default: break;
    }
    for (int a = 0; factor.arg != nullptr && a < arguments; a++)
      if (expression_reads_below(&factor.arg[a], reads, depth + 1))
        return true;
  }
  return false;
}

}  // namespace

bool vexa_expression_reads(const expr_t *expression, const std::function<bool(const factor_t &)> &reads) {
  return expression_reads_below(expression, reads, 0);
}
