// A 20 x 1 x 1 cantilever in second-order tetrahedra for its natural
// frequencies: the bulk and the clamped end x = 0.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 20, 1, 1};
Mesh.MeshSizeMax = 0.4;
Mesh.ElementOrder = 2;
Mesh.MshFileVersion = 2.2;
Physical Volume("bulk", 1) = {1};
Physical Surface("left", 2) = {1};
