"""What the round-trip checks share: the expected contents written beside
each pair of files, and the VTK cell type of each Gmsh element type, taken
from the VTK and Gmsh file-format documentation (not from the writer)."""
import glob
import json
import os
import sys

# Gmsh element type -> VTK cell type (VTK_LINE, VTK_TRIANGLE, ...).
VTK_TYPE_OF_GMSH = {
    1: 3, 2: 5, 3: 9, 4: 10, 5: 12, 6: 13, 7: 14, 8: 21, 9: 22, 10: 28,
    11: 24, 12: 29, 15: 1, 16: 23, 17: 25, 18: 26,
}
# The VTK node order of the wedges, from VTK's documentation: the first
# triangle's normal points away from the second (Gmsh's points towards it),
# and the quadratic wedge numbers the edges of the two triangles before the
# vertical ones. Entry k is the Gmsh local node at VTK position k.
VTK_WEDGE_ORDER_OF_GMSH = {
    6: [0, 2, 1, 3, 5, 4],
    18: [0, 2, 1, 3, 5, 4, 7, 9, 6, 13, 14, 12, 8, 11, 10],
}
DIMENSION_OF_GMSH = {
    1: 1, 2: 2, 3: 2, 4: 3, 5: 3, 6: 3, 7: 3, 8: 1, 9: 2, 10: 2, 11: 3,
    12: 3, 15: 0, 16: 2, 17: 3, 18: 3,
}


def cases(directory):
    paths = sorted(glob.glob(os.path.join(directory, "*.json")))
    if not paths:
        sys.exit("no round-trip files in %s" % directory)
    for path in paths:
        with open(path) as f:
            case = json.load(f)
        case["base"] = path[: -len(".json")]
        yield case


def bulk_elements(case):
    return [e for e in case["elements"] if DIMENSION_OF_GMSH[e[1]] == case["bulk_dimension"]]


class Checker:
    """Collects failures instead of stopping at the first one."""

    def __init__(self):
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def finish(self, checked):
        for message in self.failures:
            print("FAIL:", message)
        print("%d files checked, %d failures" % (checked, len(self.failures)))
        sys.exit(1 if self.failures else 0)
