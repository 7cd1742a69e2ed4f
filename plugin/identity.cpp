// Identity texts of the finite-element layer that is linked into vexa.
#include "plugin_identity.h"

#include "build_info.h"

// Each function returns its text directly and keeps no state, so calls may come in any order;
// callers must not modify or free the literals.
const char *vexa_identity_name(void) { return "Vexa"; }

const char *vexa_identity_version(void) { return VEXA_VERSION_TEXT; }

const char *vexa_identity_description(void) {
  return "a finite-element solver for linear elasticity, heat conduction and natural vibration of solids";
}

// The two literals join into one string with a line break inside but none at the end.
const char *vexa_identity_copyright(void) {
  return "Vexa is free software: you may redistribute and modify it under the terms of the\n"
         "GNU General Public License, version 3 or later. It comes with ABSOLUTELY NO WARRANTY.";
}

const char *vexa_identity_usage(void) { return ""; }
