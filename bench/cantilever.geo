// The benchmarks' cantilever: a 10 x 1 x 1 bar, its end x = 0 the group
// "left".
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 10, 1, 1};
Physical Volume("bulk", 1) = {1};
Physical Surface("left", 2) = {1};
