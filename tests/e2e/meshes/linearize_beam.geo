// A 2 x 1 x 1 bar, 0 <= x <= 2, 0 <= y <= 1, -0.5 <= z <= 0.5, made of two
// unit cubes so that the plane x = 1 and its edges are in the mesh, in
// second-order tetrahedra:
//   gmsh -3 -format msh22 linearize_beam.geo -o linearize_beam.msh
// Groups: the bulk, the ends x = 0 and x = 2, the mid-plane x = 1 and its
// edge "wall" on y = 0 from z = -0.5 to z = 0.5, a line through the wall,
// and "pair", that edge and its parallel on y = 1.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, -0.5, 1, 1, 1};
Box(2) = {1, 0, -0.5, 1, 1, 1};
BooleanFragments{ Volume{1, 2}; Delete; }{}
Mesh.MeshSizeMax = 0.5;
Mesh.ElementOrder = 2;
e = 1e-6;
Physical Volume("bulk", 1) = {1, 2};
Physical Surface("left", 2) = Surface In BoundingBox{-e, -e, -0.5 - e, e, 1 + e, 0.5 + e};
Physical Surface("right", 3) = Surface In BoundingBox{2 - e, -e, -0.5 - e, 2 + e, 1 + e, 0.5 + e};
Physical Surface("mid", 4) = Surface In BoundingBox{1 - e, -e, -0.5 - e, 1 + e, 1 + e, 0.5 + e};
Physical Curve("wall", 5) = Curve In BoundingBox{1 - e, -e, -0.5 - e, 1 + e, e, 0.5 + e};
near() = Curve In BoundingBox{1 - e, -e, -0.5 - e, 1 + e, e, 0.5 + e};
far() = Curve In BoundingBox{1 - e, 1 - e, -0.5 - e, 1 + e, 1 + e, 0.5 + e};
Physical Curve("pair", 6) = {near(), far()};
