// Unit cube for a uniform tension test: the bulk, three symmetry faces
// (x = 0, y = 0, z = 0) and the loaded face x = 1; linear tetrahedra.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
Mesh.MeshSizeMin = 0.5;
Mesh.MeshSizeMax = 0.5;
Physical Volume("bulk", 1) = {1};
Physical Surface("left", 2) = {1};
Physical Surface("right", 3) = {2};
Physical Surface("front", 4) = {3};
Physical Surface("bottom", 5) = {5};
