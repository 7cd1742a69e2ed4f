// The layer's line parser: the VEXA_ keywords fill the problem definition
// at parse time and register the step instruction; every other line goes to
// the mesh module's parser.
#include "vexa.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Compares whole words without regard to case, so "shake" and "SHAKE" match the same keyword,
// while GRADIENT does not match GRADIENT_HIGHER.
bool is(const char *token, const char *word) { return strcasecmp(token, word) == 0; }

// A number given as an expression, evaluated now and truncated.
int parse_truncated(int *out, bool *representable) {
  double value = 0;
  // The two ways to fail stay apart: a bad expression returns -1 at once, while a value that does
  // not fit an int returns 0 with *representable false, so that the caller can word its own
  // message. *out counts only when both went well.
  if (zorvan_parser_expression_in_string(&value) != 0)
    return -1;
  *representable = zorvan_truncate_to_int(value, out) == 0;
  return 0;
}

void set_unknowns(int dofs) {
  vexa.dofs = dofs;
  vexa_family().name_unknowns(dofs);
}

int parse_problem_token(const char *token) {
  if (is(token, "mechanical") || is(token, "elastic") || is(token, "break")) {
    vexa.problem_family = family_mechanical;
  } else if (is(token, "thermal") || is(token, "heat") || is(token, "bake")) {
    vexa.problem_family = family_thermal;
  } else if (is(token, "modal") || is(token, "shake")) {
    vexa.problem_family = family_modal;
    if (vexa.nev == 0)
      vexa.nev = 10;
  } else if (is(token, "AXISYMMETRIC")) {
    vexa.problem_kind = kind_axisymmetric;
    if (vexa.symmetry_axis == 0)
      vexa.symmetry_axis = 2;
  } else if (is(token, "PLANE_STRESS")) {
    vexa.problem_kind = kind_plane_stress;
  } else if (is(token, "PLANE_STRAIN")) {
    vexa.problem_kind = kind_plane_strain;
  } else if (is(token, "SYMMETRY_AXIS")) {
    static const char *const axes[] = {"x", "y", ""};
    static const int values[] = {1, 2};
    if (zorvan_parser_keywords_ints(axes, values, &vexa.symmetry_axis) != 0)
      return -1;
  } else if (is(token, "LINEAR")) {
    vexa.math_type = math_linear;
  } else if (is(token, "NON_LINEAR")) {
    vexa.math_type = math_nonlinear;
  } else if (is(token, "DIMENSIONS")) {
    int dimensions = 0;
    bool representable = false;
    if (parse_truncated(&dimensions, &representable) != 0)
      return -1;
    if (!representable)
      return zorvan_push_error_message("either one, two or three dimensions should be selected");
    if (dimensions < 1 || dimensions > 3)
      return zorvan_push_error_message("either one, two or three dimensions should be selected instead of '%d'",
                                       dimensions);
    vexa.dimensions = dimensions;
  } else if (is(token, "MESH")) {
    std::string name;
    if (zorvan_parser_string(name) != 0)
      return -1;
    if ((vexa.mesh = zorvan_get_mesh_ptr(name.c_str())) == nullptr)
      return zorvan_push_error_message("unknown mesh '%s'", name.c_str());
  } else if (is(token, "N_MODES") || is(token, "N_EIGEN")) {
    int nev = 0;
    bool representable = false;
    if (parse_truncated(&nev, &representable) != 0)
      return -1;
    if (!representable)
      return zorvan_push_error_message("a positive number of modes should be given");
    if (nev <= 0)
      return zorvan_push_error_message("a positive number of modes should be given instead of '%d'", nev);
    // Every mode defines its functions and vectors here, before the mesh
    // says how many unknowns there are (checked again then).
    if (nev > vexa_most_modes)
      return zorvan_push_error_message("at most %d modes can be asked for instead of '%d'", vexa_most_modes, nev);
    vexa.nev = nev;
  } else {
    return zorvan_push_error_message("undefined keyword '%s'", token);
  }
  return 0;
}

// The word of a keyword table into an int field.
int parse_choice(const char *const words[], const int values[], int *out) {
  return zorvan_parser_keywords_ints(words, values, out);
}

int parse_solver_token(const char *token) {
  if (is(token, "ROUTINE")) {
    const char *name = zorvan_get_next_token(nullptr);
    if (name == nullptr)
      return zorvan_push_error_message("expected solver name");
    // No loadable routine can be defined in this program yet.
    return zorvan_push_error_message("unknown routine '%s'", name);
  }
  if (is(token, "PROGRESS_ASCII")) {
    vexa.progress_ascii = 1;
    return 0;
  }
  struct named_string {
    const char *keyword;
    std::string *field;
  };
  // The text is stored as typed, with no check of the type name here. An empty field means no
  // choice: the modal solver then leaves the type unset or picks its own default.
  const named_string strings[] = {{"PC_TYPE", &vexa.pc_type},
                                  {"KSP_TYPE", &vexa.ksp_type},
                                  {"TS_TYPE", &vexa.ts_type},
                                  {"SNES_TYPE", &vexa.snes_type}};
  for (const named_string &s : strings)
    if (is(token, s.keyword))
      return zorvan_parser_string(*s.field);

  if (is(token, "GRADIENT")) {
    static const char *const words[] = {"gauss", "nodes", "none", ""};
    static const int values[] = {0, 1, 2};
    return parse_choice(words, values, &vexa.gradient_evaluation);
  }
  if (is(token, "GRADIENT_HIGHER")) {
    static const char *const words[] = {"average", "nodes", ""};
    static const int values[] = {0, 1};
    return parse_choice(words, values, &vexa.gradient_highorder_nodes);
  }
  if (is(token, "SMOOTH")) {
    static const char *const words[] = {"always", "never", "material", ""};
    // One word sets two flags: "always" (0) gives rough 0 and roughish 0, "never" (1) gives 1 and
    // 0, "material" (2) gives 1 and 1.
    static const int values[] = {0, 1, 2};
    int smooth = 0;
    if (parse_choice(words, values, &smooth) != 0)
      return -1;
    // Each SMOOTH replaces whatever an earlier one set.
    vexa.rough = smooth != 0 ? 1 : 0;
    vexa.roughish = smooth == 2 ? 1 : 0;
    return 0;
  }
  if (is(token, "ELEMENT_WEIGHT")) {
    static const char *const words[] = {"volume_times_quality", "volume", "quality", "flat", ""};
    // Paired with the words by position and not in ascending order, so a word and its value must
    // be moved together.
    static const int values[] = {2, 0, 1, 3};
    return parse_choice(words, values, &vexa.gradient_element_weight);
  }
  return zorvan_push_error_message("undefined keyword '%s'", token);
}

// The step records belong to the layer rather than to the instruction list,
// which does not know their type: the layer's teardown releases them.
std::vector<std::unique_ptr<vexa_step_t>> step_records;

}  // namespace

int vexa_parse_problem(void) {
  // The lines after the first definition bound its result functions (u, v,
  // w or T, the stresses): a later family, kind or dimension would solve
  // one problem and publish it under the names of another.
  if (!vexa.solution.empty())
    return zorvan_push_error_message("the problem is defined already (by the VEXA_PROBLEM or VEXA_STEP line before): "
                                     "give one VEXA_PROBLEM line, before any VEXA_STEP");
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;)
    if (parse_problem_token(token) != 0)
      return -1;

  if (vexa.mesh == nullptr && (vexa.mesh = zorvan_mesh.main_mesh) == nullptr)
    return zorvan_push_error_message("unknown mesh (no MESH keyword before VEXA_PROBLEM)");
  if (vexa.dimensions != 0 && vexa.mesh->spatial_dimensions == 0)
    vexa.mesh->spatial_dimensions = vexa.dimensions;
  else if (vexa.dimensions == 0 && vexa.mesh->spatial_dimensions != 0)
    vexa.dimensions = vexa.mesh->spatial_dimensions;

  if (vexa.problem_family == 0)
    vexa.problem_family = family_mechanical;
  if (vexa.problem_family == family_thermal) {
    if (vexa.problem_kind == 0)
      vexa.problem_kind = kind_full;
    set_unknowns(1);
  } else {
    if (vexa.problem_kind == 0 || vexa.problem_kind == kind_full) {
      vexa.problem_kind = kind_full;
      vexa.dimensions = 3;
      set_unknowns(3);
    } else {
      vexa.dimensions = 2;
      set_unknowns(2);
    }
    if (vexa.problem_family == family_modal)
      vexa.math_type = math_eigen;
  }
  return vexa_define_functions();
}

int vexa_parse_solver(void) {
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;)
    if (parse_solver_token(token) != 0)
      return -1;
  return 0;
}

int vexa_parse_step(void) {
  auto step = std::make_unique<vexa_step_t>();
  if (vexa.mesh == nullptr && (vexa.mesh = zorvan_mesh.main_mesh) == nullptr)
    return zorvan_push_error_message("no mesh found! (VEXA_STEP before MESH)");
  mesh_t *mesh = vexa.mesh;

  if (vexa.dimensions != 0 && mesh->spatial_dimensions == 0) {
    mesh->spatial_dimensions = vexa.dimensions;
  } else if (vexa.dimensions != 0 && mesh->spatial_dimensions != vexa.dimensions) {
    return zorvan_push_error_message("inconsistent dimensions (VEXA_PROBLEM = %d, MESH = %d)%s", vexa.dimensions,
                                     mesh->spatial_dimensions,
                                     mesh->spatial_dimensions == 2
                                         ? ": a plane problem needs PLANE_STRESS, PLANE_STRAIN or AXISYMMETRIC in "
                                           "VEXA_PROBLEM"
                                         : "");
  } else if (vexa.dimensions == 0 && mesh->spatial_dimensions != 0) {
    vexa.dimensions = mesh->spatial_dimensions;
  } else if (vexa.dimensions == 0) {
    vexa.dimensions = mesh->spatial_dimensions = 3;
  }

  if (vexa.problem_family == 0) {
    vexa.problem_family = family_mechanical;
    if (vexa.dimensions == 3) {
      vexa.problem_kind = kind_full;
      set_unknowns(3);
    } else if (vexa.dimensions == 2) {
      vexa.problem_kind = kind_plane_stress;
      set_unknowns(2);
    } else {
      return zorvan_push_error_message(
          "no explicit problem type given with a one-dimensional mesh. Give me PROBLEM_TYPE.");
    }
  } else if (vexa.dofs == 0) {
    return zorvan_push_error_message("zero degrees of freedom");
  }

  if (vexa.solution.empty() && vexa_define_functions() != 0)
    return -1;

  if (mesh->degrees_of_freedom == 0)
    mesh->degrees_of_freedom = vexa.dofs;
  else if (mesh->degrees_of_freedom != vexa.dofs)
    return zorvan_push_error_message("inconsistent degrees of freedom (VEXA_PROBLEM = %d, MESH = %d)", vexa.dofs,
                                     mesh->degrees_of_freedom);

  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;) {
    if (is(token, "JUST_BUILD")) {
      step->just_build = 1;
      step->just_solve = 0;
    } else if (is(token, "JUST_SOLVE")) {
      step->just_solve = 1;
      step->just_build = 0;
    } else {
      return zorvan_push_error_message("unknown keyword '%s'", token);
    }
  }

  if (vexa.rough && vexa_ensure_rough_mesh() != 0)
    return -1;

  if (zorvan_define_instruction(vexa_instruction_step, step.get()) == nullptr)
    return -1;
  step_records.push_back(std::move(step));
  return 0;
}

// Pointers held by the step instructions dangle after this, so none of those may run again.
void vexa_free_step_records(void) { step_records.clear(); }

bool vexa_is_keyword(const char *token, const char *word) { return is(token, word); }

// Refuses modal problems as well as thermal ones, and also a family not yet set, so the problem
// must be settled before the keyword.
int vexa_require_elastic(const char *keyword) {
  if (vexa.problem_family != family_mechanical)
    return zorvan_push_error_message("%s makes sense only in elastic problems", keyword);
  return 0;
}

int vexa_parser_physical_group(int dimension, physical_entity_t **group) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return -1;
  *group = zorvan_get_physical_entity_ptr(name.c_str(), vexa.mesh);
  // The dimension is used only to create a missing group; the lookup does not receive it, so a
  // group found by name is returned without comparing dimensions here.
  if (*group == nullptr && (*group = zorvan_define_physical_entity(name.c_str(), vexa.mesh, dimension)) == nullptr)
    return -1;
  return 0;
}

// Returns 1 for a null line, 0 or -1 for a keyword of the table, and otherwise whatever the mesh
// parser returns.
extern "C" int plugin_parse_line(char *line) {
  if (line == nullptr)
    return 1;
  // Passing the line itself starts the splitting; the parsers in the table take no arguments
  // because they carry on from this position.
  const char *keyword = zorvan_get_next_token(line);
  if (keyword != nullptr) {
    struct keyword_parser {
      const char *name;
      int (*parse)(void);
    };
    static const keyword_parser parsers[] = {
        {"VEXA_PROBLEM", vexa_parse_problem},
        {"VEXA_SOLVER", vexa_parse_solver},
        {"VEXA_STEP", vexa_parse_step},
        {"VEXA_REACTION", vexa_parse_reaction},
        {"VEXA_LINEARIZE", vexa_parse_linearize},
        {"VEXA_DEBUG", vexa_parse_debug},
    };
    for (const keyword_parser &p : parsers) {
      if (!is(keyword, p.name))
        continue;
      // Set before parsing, so it records that a keyword appeared even if its line is then
      // rejected.
      vexa.keyword_seen = 1;
      return p.parse() != 0 ? -1 : 0;
    }
  }
  // The copy the framework handed over is as long as its pristine line.
  std::memcpy(line, zorvan.line.c_str(), zorvan.line.size() + 1);
  return zorvan_mesh_parse_line(line);
}
