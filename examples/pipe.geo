// The wall of a steel pipe, inner radius 50 mm and outer radius 60 mm, as
// the meridian section of a 20 mm high ring about the y axis, in
// second-order triangles: the wall, its inner face and its outer face.
r1 = 0.05;
r2 = 0.06;
H = 0.02;
Point(1) = {r1, 0, 0};
Point(2) = {r2, 0, 0};
Point(3) = {r2, H, 0};
Point(4) = {r1, H, 0};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Mesh.MeshSizeMax = 0.002;
Mesh.ElementOrder = 2;
Physical Surface("wall", 1) = {1};
Physical Curve("inner", 2) = {4};
Physical Curve("outer", 3) = {2};
