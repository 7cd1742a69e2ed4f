// The rectangle [1, 2] x [0, 1] in second-order triangles, off the y axis
// so that it also serves as an axisymmetric ring: the bulk, the side x = 1
// and the side y = 0.
SetFactory("OpenCASCADE");
Rectangle(1) = {1, 0, 0, 1, 1};
Mesh.MeshSizeMax = 0.25;
Mesh.ElementOrder = 2;
Physical Surface("plate", 1) = {1};
Physical Curve("left", 2) = {4};
Physical Curve("bottom", 3) = {1};
