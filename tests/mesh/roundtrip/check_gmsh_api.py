"""Reads Gmsh files written by MESH_POST with Gmsh's own Python API and
compares the physical groups it finds (dimension, tag, name and the tags of
their elements) and the element counts per type with what was written:

- every round-trip file of the writer (two groups of one dimension in each
  mesh, so that a reader that merges groups of one dimension is caught);
- Gmsh meshes read by vexa and written back: the groups and their element
  counts must be those Gmsh finds in the source file;
- meshes whose surface and end are each in two groups (versions 2.2 and
  4.1): vexa reads its copy back with the elements, group measures and
  centres it read from the source, and Gmsh finds the same groups in the
  copy as in the source (their counts are not compared: Gmsh reads a 2.2
  file that lists an element once per group, its own as vexa's, as that
  many elements);
- a structured grid of vexa with a bulk group and its side groups, whose
  counts follow from the grid (NX x NY cells, NX or NY faces per side).

usage: check_gmsh_api.py VEXA ROUNDTRIP_DIRECTORY SOURCE_MESH WORK_DIRECTORY [SHARED_GROUPS_MESH ...]"""
import collections
import os
import subprocess
import sys

import gmsh

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from roundtrip_common import Checker, cases  # noqa: E402

NX, NY = 3, 2
STRUCTURED_INPUT = """MESH STRUCTURED DIMENSIONS 2 NCELLS_X {nx} NCELLS_Y {ny} LENGTH_X 1.5 LENGTH_Y 1
PHYSICAL_GROUP plate DIMENSION 2
MESH_POST FILE_PATH {work}/structured.msh x
"""
COPY_INPUT = """MESH FILE_PATH {source}
MESH_POST FILE_PATH {copy} x
"""


def read_groups(path):
    """{(dimension, tag): (name, sorted element tags)} and {type: count}."""
    gmsh.clear()
    gmsh.open(path)
    groups = {}
    for dimension, tag in gmsh.model.getPhysicalGroups():
        elements = []
        for entity in gmsh.model.getEntitiesForPhysicalGroup(dimension, tag):
            _, tags, _ = gmsh.model.mesh.getElements(dimension, entity)
            for block in tags:
                elements += [int(t) for t in block]
        groups[(dimension, tag)] = (gmsh.model.getPhysicalName(dimension, tag), sorted(elements))
    counts = collections.Counter()
    types, tags, _ = gmsh.model.mesh.getElements()
    for element_type, block in zip(types, tags):
        counts[int(element_type)] += len(block)
    return groups, counts


def check_roundtrip_case(case, checker):
    path = case["base"] + ".msh"
    groups, counts = read_groups(path)
    expected = {(g["dimension"], g["tag"]): (g["name"], sorted(g["elements"])) for g in case["groups"]}
    checker.check(groups == expected, "%s: Gmsh finds the groups %s, expected %s" % (path, summary(groups),
                                                                                   summary(expected)))
    checker.check(counts == collections.Counter(e[1] for e in case["elements"]),
                  "%s: Gmsh finds the element counts %s" % (path, dict(counts)))


def summary(groups):
    return {key: (name, len(elements)) for key, (name, elements) in groups.items()}


def run_vexa(vexa, work, name, text, checker):
    source = os.path.join(work, name + ".vex")
    with open(source, "w") as f:
        f.write(text)
    run = subprocess.run([vexa, source], capture_output=True, text=True, timeout=120)
    return checker.check(run.returncode == 0, "vexa %s: %s" % (name, run.stderr))


def copy_mesh(vexa, source, work, checker):
    name = "copy_" + os.path.splitext(os.path.basename(source))[0]
    copy_path = os.path.join(work, name + ".msh")
    if not run_vexa(vexa, work, name, COPY_INPUT.format(source=source, copy=copy_path), checker):
        return None
    return copy_path


def copy_and_groups(vexa, source, work, checker):
    """vexa's copy of source and the groups Gmsh finds in both, or None."""
    copy_path = copy_mesh(vexa, source, work, checker)
    if copy_path is None:
        return None
    return copy_path, read_groups(source), read_groups(copy_path)


def check_copy(vexa, source, work, checker):
    copied = copy_and_groups(vexa, source, work, checker)
    if copied is None:
        return
    _, (original, original_counts), (copy, copy_counts) = copied
    checker.check(summary(copy) == summary(original), "copy of %s: Gmsh finds the groups %s, in the source %s"
                  % (source, summary(copy), summary(original)))
    checker.check(copy_counts == original_counts, "copy of %s: element counts %s, in the source %s"
                  % (source, dict(copy_counts), dict(original_counts)))


def vexa_reading(vexa, path, names, work, checker):
    """What vexa prints of the mesh at path: elements, group measures and centres."""
    lines = ["MESH FILE_PATH " + path] + ["PHYSICAL_GROUP " + n for n in names]
    lines.append("PRINT %.12g elements " + " ".join("%s_vol %s_cog(1) %s_cog(2)" % (n, n, n) for n in names))
    source = os.path.join(work, "read_" + os.path.basename(path) + ".vex")
    with open(source, "w") as f:
        f.write("\n".join(lines) + "\n")
    run = subprocess.run([vexa, source], capture_output=True, text=True, timeout=120)
    checker.check(run.returncode == 0, "vexa reading %s: %s" % (path, run.stderr))
    return run.stdout


def check_shared_groups_copy(vexa, source, work, checker):
    copied = copy_and_groups(vexa, source, work, checker)
    if copied is None:
        return
    copy_path, (original, _), (copy, _) = copied
    checker.check(sorted(copy) == sorted(original) and all(copy[k][0] == original[k][0] for k in copy),
                  "copy of %s: Gmsh finds the groups %s, in the source %s" % (source, summary(copy), summary(original)))
    names = sorted(name for name, _ in original.values())
    from_source = vexa_reading(vexa, source, names, work, checker)
    from_copy = vexa_reading(vexa, copy_path, names, work, checker)
    checker.check(from_copy == from_source, "copy of %s: vexa reads %s from the copy, %s from the source"
                  % (source, from_copy.strip(), from_source.strip()))


def check_structured(vexa, work, checker):
    if not run_vexa(vexa, work, "structured", STRUCTURED_INPUT.format(nx=NX, ny=NY, work=work), checker):
        return
    groups, _ = read_groups(os.path.join(work, "structured.msh"))
    found = {name: (dimension, len(elements)) for (dimension, _), (name, elements) in groups.items()}
    expected = {"plate": (2, NX * NY), "left": (1, NY), "right": (1, NY), "front": (1, NX), "rear": (1, NX)}
    checker.check(found == expected, "structured grid: Gmsh finds the groups %s, expected %s" % (found, expected))
    tags = [tag for _, tag in groups]
    checker.check(len(set(tags)) == len(tags), "structured grid: groups share tags %s" % tags)


def main():
    vexa, directory, source, work = sys.argv[1:5]
    shared = sys.argv[5:]
    os.makedirs(work, exist_ok=True)
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    checker = Checker()
    checked = 0
    for case in cases(directory):
        try:
            check_roundtrip_case(case, checker)
        except Exception as error:  # a reader that refuses a file is a failure
            checker.check(False, "%s: %s: %s" % (case["name"], type(error).__name__, error))
        checked += 1
    checks = [lambda: check_copy(vexa, source, work, checker)]
    checks += [lambda path=path: check_shared_groups_copy(vexa, path, work, checker) for path in shared]
    for check in checks + [lambda: check_structured(vexa, work, checker)]:
        try:
            check()
        except Exception as error:
            checker.check(False, "%s: %s" % (type(error).__name__, error))
        checked += 1
    gmsh.finalize()
    checker.finish(checked)


if __name__ == "__main__":
    main()
