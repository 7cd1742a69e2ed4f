// A slab 0 <= x <= 1, 0 <= y <= 0.2 in second-order triangles: the bulk,
// the faces x = 0 (left) and x = 1 (right).
L = 1;
H = 0.2;
Point(1) = {0, 0, 0};
Point(2) = {L, 0, 0};
Point(3) = {L, H, 0};
Point(4) = {0, H, 0};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Mesh.MeshSizeMax = 0.05;
Mesh.ElementOrder = 2;
Physical Surface("bulk", 1) = {1};
Physical Curve("left", 2) = {4};
Physical Curve("right", 3) = {2};
