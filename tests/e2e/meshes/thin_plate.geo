// A thin cantilever plate, 120 x 40 x t (t = 2 unless given with
// -setnumber t), in ten-node tetrahedra: the end x = 0 is the group "left",
// the end x = 120 the group "right". thin_plate.msh is
//   gmsh -3 -order 2 -setnumber Mesh.CharacteristicLengthMax 8 -format msh22 thin_plate.geo -o thin_plate.msh
// (1,281 nodes); the benchmark meshes it finer (2.5: 12,148 nodes at t = 2).
SetFactory("OpenCASCADE");
If (!Exists(t))
  t = 2;
EndIf
Box(1) = {0, 0, 0, 120, 40, t};
Physical Volume("bulk", 1) = {1};
Physical Surface("left", 2) = {1};
Physical Surface("right", 3) = {2};
