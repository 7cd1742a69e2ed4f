# Rotates the nodes of a Gmsh 2.2 ASCII mesh about the z axis by the angle
# `degrees` (awk -v degrees=45 -f rotate_msh.awk in.msh > out.msh); the
# elements and groups stay as they are.
BEGIN { pi = atan2(0, -1); c = cos(degrees * pi / 180); s = sin(degrees * pi / 180) }
/^\$Nodes/ { in_nodes = 1; print; getline; print; next }
/^\$EndNodes/ { in_nodes = 0 }
in_nodes { printf "%s %.17g %.17g %s\n", $1, c * $2 - s * $3, s * $2 + c * $3, $4; next }
{ print }
