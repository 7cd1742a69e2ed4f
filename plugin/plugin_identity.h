// Identity texts of the linked-in finite-element layer, printed by the
// program's help and version output.
#pragma once

const char *vexa_identity_name(void);
const char *vexa_identity_version(void);
const char *vexa_identity_description(void);
const char *vexa_identity_copyright(void);
const char *vexa_identity_usage(void);
