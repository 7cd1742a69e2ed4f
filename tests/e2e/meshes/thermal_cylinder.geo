// The meridian section of a hollow cylinder r1 = 1 to r2 = 2, height 0.5,
// about the y axis, in second-order triangles: the bulk, the inner face
// r = r1 and the outer face r = r2.
r1 = 1;
r2 = 2;
H = 0.5;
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
Mesh.MeshSizeMax = 0.05;
Mesh.ElementOrder = 2;
Physical Surface("bulk", 1) = {1};
Physical Curve("inner", 2) = {4};
Physical Curve("outer", 3) = {2};
