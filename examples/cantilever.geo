// A 10 x 1 x 1 steel cantilever in second-order tetrahedra: the bulk, the
// clamped end x = 0 and the loaded end x = 10.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 10, 1, 1};
Mesh.MeshSizeMax = 0.5;
Mesh.ElementOrder = 2;
Physical Volume("bulk", 1) = {1};
Physical Surface("left", 2) = {1};
Physical Surface("right", 3) = {2};
