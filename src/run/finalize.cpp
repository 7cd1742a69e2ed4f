// Teardown, run once before the process ends, whichever way it ends.
#include "zorvan_internal.h"
#include "mesh/mesh.h"

namespace {

void free_command_line_copy(void) {
  if (zorvan.argv_orig == nullptr)
    return;
  for (int k = 0; k < zorvan.argc_orig; k++)
    delete[] zorvan.argv_orig[k];
  delete[] zorvan.argv_orig;
  zorvan.argv_orig = nullptr;
  zorvan.argc_orig = 0;
  delete[] zorvan.argv;
  zorvan.argv = nullptr;
  zorvan.argc = 0;
}

// Instructions release the arguments they own; the others belong to their
// keyword's records.
void free_instructions(void) {
  for (auto &node : zorvan.instruction_nodes)
    if (node->argument_allocated && node->destroy_argument != nullptr)
      node->destroy_argument(node->argument);
  zorvan.instruction_nodes.clear();
  zorvan.instructions = nullptr;
  zorvan.last_defined_instruction = nullptr;
  zorvan.current_instruction = nullptr;
  zorvan.next_instruction = nullptr;
}

// Plugins finish first, while every framework object still exists; their
// results change nothing now. The shared objects stay loaded: code of
// theirs may still be reached until the process ends.
void finalize_plugins(void) {
  for (int k = 0; k < zorvan.n_plugins; k++)
    zorvan.plugins[k].plugin_finalize();
  zorvan.plugins.clear();
  zorvan.plugins.shrink_to_fit();
  zorvan.n_plugins = 0;
}

void free_run_records(void) {
  zorvan.conditional_blocks.clear();
  zorvan.active_conditional_block = nullptr;
  zorvan.time_path.clear();
}

}  // namespace

// Nothing is released while something released later still points to it:
// records that hold expressions first, then functions, files, variables,
// vectors and matrices.
void zorvan_finalize(void) {
  static bool finalized = false;
  if (finalized)
    return;
  finalized = true;

  // The names made in the system go first: a launcher that is ending its
  // job may stop the process inside the numerical library's own end.
  zorvan_free_shm();
  finalize_plugins();
  zorvan_free_studies();
  zorvan_free_assignments();
  zorvan_free_dae();
  zorvan_free_prints();
  zorvan_free_print_vectors();
  zorvan_free_print_functions();
  free_instructions();
  free_run_records();
  zorvan_mesh_finalize();
  zorvan_free_functions();
  zorvan_free_files();
  zorvan_free_vars();
  zorvan_free_vectors();
  zorvan_free_matrices();

  zorvan.error.clear();
  zorvan.error.shrink_to_fit();
  zorvan.line.clear();
  zorvan.line.shrink_to_fit();
  free_command_line_copy();
  zorvan.main_input_filename.clear();
}
