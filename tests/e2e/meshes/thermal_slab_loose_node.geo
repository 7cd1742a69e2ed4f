// The slab of thermal_slab.geo with a node of no bulk element beside it
// (the physical point "loose"): its row of the conduction matrix gets a
// diagonal that the capacity matrix has no place for.
Include "thermal_slab.geo";
Point(10) = {2, 0, 0};
Physical Point("loose", 4) = {10};
