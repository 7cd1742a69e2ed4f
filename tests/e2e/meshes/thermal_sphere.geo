// The meridian section of a hollow sphere, radii 1 and 2, in the quarter
// x >= 0, y >= 0 (axis y), in second-order triangles of size lc (0.2 and
// 0.1 for thermal_sphere_0.2.msh and thermal_sphere_0.1.msh, made with
// gmsh -2 -setnumber lc 0.1 ...): the bulk, the inner and the outer
// spherical faces, the equator plane y = 0 and the axis x = 0.
If (!Exists(lc))
  lc = 0.2;
EndIf
Point(1) = {0, 0, 0, lc};
Point(2) = {1, 0, 0, lc};
Point(3) = {2, 0, 0, lc};
Point(4) = {0, 2, 0, lc};
Point(5) = {0, 1, 0, lc};
Line(1) = {2, 3};
Circle(2) = {3, 1, 4};
Line(3) = {4, 5};
Circle(4) = {5, 1, 2};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Mesh.ElementOrder = 2;
Mesh.MshFileVersion = 2.2;
Physical Surface("bulk", 1) = {1};
Physical Curve("inner", 2) = {4};
Physical Curve("outer", 3) = {2};
Physical Curve("bottom", 4) = {1};
Physical Curve("axis", 5) = {3};
