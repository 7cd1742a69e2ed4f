// The one-node point element: one shape function equal to 1, no
// derivatives, no measure.
#include "mesh.h"

double mesh_one_node_point_h(int j, const double *) { return j == 0 ? 1.0 : 0.0; }

double mesh_one_node_point_dhdr(int, int, const double *) { return 0; }

double mesh_point_vol(element_t *) { return 0; }
