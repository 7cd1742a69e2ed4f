// A straight fin, 50 x 20 x 2, in ten-node tetrahedra: its root x = 0 the
// group "base", every other face the group "skin". thermal_fin.msh is
//   gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax 4 -format msh22 thermal_fin.geo -o thermal_fin.msh
// (1,370 nodes).
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 50, 20, 2};
Physical Volume("bulk", 1) = {1};
Physical Surface("base", 2) = {1};
Physical Surface("skin", 3) = {2, 3, 4, 5, 6};
