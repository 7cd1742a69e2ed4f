// The unit cube in first-order tetrahedra with no physical groups, so that
// the file keeps every element gmsh makes: points, edges, faces and the
// volume.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
Mesh.MeshSizeMin = 0.5;
Mesh.MeshSizeMax = 0.5;
