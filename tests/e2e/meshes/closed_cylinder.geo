// The meridian section of a closed cylinder about the y axis: the wall
// a = 1 <= x <= b = 1.2 for 0 <= y <= 2 and the end plate 0 <= x <= 1.2 for
// 2 <= y <= 2.2, in second-order triangles:
//   gmsh -2 -format msh22 closed_cylinder.geo -o closed_cylinder.msh
// Groups: the bulk, the inner surface (the bore x = 1 and the plate's face
// y = 2, x <= 1) and the open end y = 0.
a = 1;
b = 1.2;
H = 2;
t = 0.2;
Point(1) = {a, 0, 0};
Point(2) = {b, 0, 0};
Point(3) = {b, H + t, 0};
Point(4) = {0, H + t, 0};
Point(5) = {0, H, 0};
Point(6) = {a, H, 0};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 5};
Line(5) = {5, 6};
Line(6) = {6, 1};
Curve Loop(1) = {1, 2, 3, 4, 5, 6};
Plane Surface(1) = {1};
Mesh.MeshSizeMax = 0.1;
Mesh.ElementOrder = 2;
Physical Surface("bulk", 1) = {1};
Physical Curve("inner", 2) = {5, 6};
Physical Curve("open_end", 3) = {1};
