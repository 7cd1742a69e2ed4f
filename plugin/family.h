// A problem family (mechanical, thermal, modal) as one table of its
// routines, chosen once by VEXA_PROBLEM (or the step's default) and read
// by the build, the conditions and the step. A new family is one more
// table, in its own files, and its keyword in parser.cpp.
#pragma once

struct element_t;
struct bc_t;
struct physical_entity_t;
struct vexa_point_t;

struct vexa_family_t {
  // The unknowns' names for the given count (vexa.unknown_name).
  void (*name_unknowns)(int dofs);
  // One rule's points of a volumetric element into Ki, Mi and bi: the
  // family's point routine is called directly inside the loop (see
  // vexa_build_with_rule), so the build calls through this table once per
  // element and rule.
  int (*build_element)(element_t *element, int rule, int terms);
  // Before every build; may be null.
  void (*start_build)(void);
  // One natural or convection condition on one boundary element, added to
  // the global objects.
  int (*build_natural)(element_t *element, bc_t *bc);
  // Types one condition text of a group; unknown names are refused with
  // the family's list of known ones.
  int (*process_condition)(physical_entity_t *group, bc_t *bc, const char *name, const char *value);
  // Checks a group's conditions together once all are typed; may be null.
  int (*check_group)(physical_entity_t *group);
  // After the input is parsed; may be null.
  int (*after_parse)(void);
  // The solve of one step.
  int (*solve)(void);
  // What the step derives from the solution; may be null.
  int (*recover)(void);
  // When a problem is freed; may be null.
  void (*reset)(void);
  // A body its supports leave free is refused.
  bool checks_supports;
  // Stresses and strains are among the result functions.
  bool stress_results;
  // A mass matrix in every run.
  bool mass_always;
  // With an end time, the family builds and advances by itself (its
  // initial condition in the static steps, one integrator step per
  // transient step), with a mass matrix.
  bool integrates_in_time;
  // The linear solver's defaults: algebraic multigrid when the input and
  // options choose none, and the elastic tuning of it (aggregation options,
  // the rigid-body near-null space, the block levels).
  bool multigrid_by_default;
  bool elastic_operator;
  // The solution is a set of shapes: prescribed values and constraint
  // constants are zero.
  bool solves_for_shapes;
};

extern const vexa_family_t vexa_family_mechanical;
extern const vexa_family_t vexa_family_thermal;
extern const vexa_family_t vexa_family_modal;
