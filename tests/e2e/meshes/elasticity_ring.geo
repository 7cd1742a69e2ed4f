// The axisymmetric section of the same thick cylinder, r = 1 to 2 and
// height 0.5, in second-order quadrangles: the bulk, the bore r = 1, and
// the planes y = 0 and y = 0.5.
Point(1) = {1, 0, 0};
Point(2) = {2, 0, 0};
Point(3) = {2, 0.5, 0};
Point(4) = {1, 0.5, 0};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Transfinite Curve{1, 3} = 21;
Transfinite Curve{2, 4} = 6;
Transfinite Surface{1};
Recombine Surface{1};
Mesh.ElementOrder = 2;
Mesh.SecondOrderIncomplete = 1;
Physical Surface("bulk", 1) = {1};
Physical Curve("bore", 2) = {4};
Physical Curve("bottom", 3) = {1};
Physical Curve("top", 4) = {3};
