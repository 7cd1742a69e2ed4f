// Life-cycle hooks of the finite-element layer, called by the framework at
// start-up, for every line it does not know, before every run and at
// teardown. The layer takes no part yet: its keywords and its problem are
// added on top of these hooks.
#include "zorvan.h"

extern "C" {

int plugin_init_before_parser(void) { return 0; }

// No keyword of this layer exists yet: every line is left to others.
int plugin_parse_line(char *) { return 1; }

int plugin_init_after_parser(void) { return 0; }

int plugin_init_before_run(void) { return 0; }

int plugin_finalize(void) { return 0; }

}  // extern "C"
