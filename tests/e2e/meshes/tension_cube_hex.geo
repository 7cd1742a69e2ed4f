// The same unit cube in 2 x 2 x 2 linear hexahedra.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
Transfinite Curve{:} = 3;
Transfinite Surface{:};
Recombine Surface{:};
Transfinite Volume{1};
Physical Volume("bulk", 1) = {1};
Physical Surface("left", 2) = {1};
Physical Surface("right", 3) = {2};
Physical Surface("front", 4) = {3};
Physical Surface("bottom", 5) = {5};
