// An eighth of a thick cylinder, a = 1 to b = 2, between the x axis and the
// line y = x, in second-order triangles: the bulk, the bore r = 1, the side
// on the x axis and the inclined side at 45 degrees.
a = 1;
b = 2;
c = Sqrt(0.5);
Point(1) = {0, 0, 0};
Point(2) = {a, 0, 0};
Point(3) = {b, 0, 0};
Point(4) = {b*c, b*c, 0};
Point(5) = {a*c, a*c, 0};
Line(1) = {2, 3};
Circle(2) = {3, 1, 4};
Line(3) = {4, 5};
Circle(4) = {5, 1, 2};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Mesh.MeshSizeMax = 0.1;
Mesh.ElementOrder = 2;
Physical Surface("bulk", 1) = {1};
Physical Curve("bore", 2) = {4};
Physical Curve("inclined", 3) = {3};
Physical Curve("ysym", 4) = {1};
