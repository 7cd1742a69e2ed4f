// A 0.1 m cube in second-order tetrahedra (two by two by two boxes of six),
// its surface one group, for a transient cooled by convection alone, and
// one edge, a group of zero area.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 0.1, 0.1, 0.1};
Transfinite Curve{:} = 3;
Transfinite Surface{:};
Transfinite Volume{1};
Mesh.ElementOrder = 2;
Mesh.MshFileVersion = 2.2;
Physical Volume("bulk", 1) = {1};
Physical Surface("skin", 2) = {1, 2, 3, 4, 5, 6};
Physical Curve("edge", 3) = {1};
