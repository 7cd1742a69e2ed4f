// A 4 x 1 x 1 beam, 0 <= x <= 4, 0 <= y <= 1, -0.5 <= z <= 0.5, in
// second-order tetrahedra:
//   gmsh -3 -format msh22 curved_bending_beam.geo -o curved_bending_beam.msh
// Groups: the bulk, the end x = 0 and the loaded end x = 4.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, -0.5, 4, 1, 1};
Mesh.MeshSizeMax = 0.5;
Mesh.ElementOrder = 2;
Physical Volume("bulk", 1) = {1};
Physical Surface("left", 2) = {1};
Physical Surface("right", 3) = {2};
