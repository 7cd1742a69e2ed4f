// One eighth of the unit sphere's surface (x, y, z >= 0) in second-order
// triangles, a surface mesh in three dimensions:
//   gmsh -2 -format msh22 curved_sphere_octant.geo -o curved_sphere_octant.msh
SetFactory("Built-in");
Point(1) = {0, 0, 0};
Point(2) = {1, 0, 0};
Point(3) = {0, 1, 0};
Point(4) = {0, 0, 1};
Circle(1) = {2, 1, 3};
Circle(2) = {3, 1, 4};
Circle(3) = {4, 1, 2};
Curve Loop(1) = {1, 2, 3};
Surface(1) = {1} In Sphere {1};
Mesh.MeshSizeMax = 0.08;
Mesh.ElementOrder = 2;
Physical Surface("patch", 1) = {1};
Physical Curve("equator", 2) = {1};
