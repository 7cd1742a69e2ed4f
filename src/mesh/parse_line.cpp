// The mesh module's line parser, the framework's last resort for a line.
#include "zorvan.h"

// No mesh keyword is known to this build yet: every line is declined.
int zorvan_mesh_parse_line(char *) { return 1; }
