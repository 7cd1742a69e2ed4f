// A quarter of a thick cylinder, a = 1 to b = 2, in a structured mesh of
// second-order triangles with n elements along each side (n = 4, 8, 16 for
// curved_annulus_4.msh, _8 and _16):
//   gmsh -2 -format msh22 -setnumber n N curved_annulus.geo -o curved_annulus_N.msh
// Groups: the bulk, the bore r = 1, the outer arc r = 2 and the symmetry
// sides x = 0 and y = 0.
DefineConstant[ n = 4 ];
a = 1;
b = 2;
Point(1) = {0, 0, 0};
Point(2) = {a, 0, 0};
Point(3) = {b, 0, 0};
Point(4) = {0, b, 0};
Point(5) = {0, a, 0};
Line(1) = {2, 3};
Circle(2) = {3, 1, 4};
Line(3) = {4, 5};
Circle(4) = {5, 1, 2};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Transfinite Curve{1, 2, 3, 4} = n + 1;
Transfinite Surface{1};
Mesh.ElementOrder = 2;
Physical Surface("bulk", 1) = {1};
Physical Curve("bore", 2) = {4};
Physical Curve("outer", 5) = {2};
Physical Curve("xsym", 3) = {3};
Physical Curve("ysym", 4) = {1};
