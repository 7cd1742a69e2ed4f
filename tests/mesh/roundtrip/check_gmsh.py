"""Reads every Gmsh file with Gmsh itself: `gmsh -check` must accept it,
and a script run by Gmsh merges it and saves back what Gmsh understood (the
mesh in format 2.2, and each view). That is compared with what the writer
was asked to write: node count and coordinates, element count, types and
nodes, each view's name, steps, times and values. Gmsh writes numbers with
16 significant digits, so coordinates and values read back through it are
compared to half a unit of the 16th digit (5e-16 relative) (an exact comparison of the file as written is
the meshio check's). Gmsh may renumber what it saves; its tags are mapped
back through the coordinates."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from roundtrip_common import Checker, bulk_elements, cases  # noqa: E402

SCRIPT = """General.Terminal = 1;
Merge "{source}";
Printf("views %g", PostProcessing.NbViews);
Mesh.SaveAll = 1;
Mesh.MshFileVersion = 2.2;
Save "{directory}/mesh.msh";
For i In {{0:PostProcessing.NbViews-1}}
  Save View[i] Sprintf("{directory}/view_%g.msh", i);
EndFor
"""


def close(a, b):
    return abs(a - b) <= 5e-16 * max(abs(a), abs(b)) or a == b


def sections(text, name):
    return re.findall(r"\$%s\n(.*?)\$End%s\n" % (name, name), text, re.S)


def parse_mesh(text):
    nodes = {}
    lines = sections(text, "Nodes")[0].split("\n")
    for line in lines[1 : 1 + int(lines[0])]:
        tag, x, y, z = line.split()
        nodes[int(tag)] = (float(x), float(y), float(z))
    elements = []
    lines = sections(text, "Elements")[0].split("\n")
    for line in lines[1 : 1 + int(lines[0])]:
        words = [int(w) for w in line.split()]
        tags = words[2]
        elements.append((words[0], words[1], tuple(words[3 + tags :])))
    return nodes, elements


def parse_blocks(text):
    blocks = []
    for kind in ("NodeData", "ElementData"):
        for body in sections(text, kind):
            lines = body.split("\n")
            n_strings = int(lines[0])
            name = lines[1].strip('"')
            at = 1 + n_strings
            n_reals = int(lines[at])
            time = float(lines[at + 1]) if n_reals else 0.0
            at += 1 + n_reals
            n_ints = int(lines[at])
            ints = [int(w) for w in lines[at + 1 : at + 1 + n_ints]]
            at += 1 + n_ints
            values = {}
            for line in lines[at : at + ints[2]]:
                words = line.split()
                values[int(words[0])] = [float(w) for w in words[1:]]
            blocks.append({"kind": kind, "name": name, "time": time, "step": ints[0], "values": values})
    return blocks


def renumber(case, nodes, elements, blocks):
    """Gmsh may number nodes and elements afresh when it saves a mesh of
    several entities (one per group): its tags are mapped back to the
    writer's through the coordinates of the nodes and the nodes of the
    elements. A node or element with no counterpart keeps Gmsh's tag
    (negated, so that it matches nothing). Its views follow the new node
    tags; element views follow the new element tags of a mesh of one
    dimension, and keep the file's tags beside lower-dimensional elements,
    so both readings of an element view are kept ("renumbered")."""
    node_of = {}
    for tag, xyz in nodes.items():
        same = [n[0] for n in case["nodes"] if all(close(a, b) for a, b in zip(xyz, n[1:]))]
        node_of[tag] = same[0] if len(same) == 1 else -tag
    element_of_nodes = {(e[1], tuple(e[2])): e[0] for e in case["elements"]}
    element_of = {}
    mapped_elements = []
    for tag, element_type, element_nodes in elements:
        mine = tuple(node_of[n] for n in element_nodes)
        element_of[tag] = element_of_nodes.get((element_type, mine), -tag)
        mapped_elements.append((element_of[tag], element_type, mine))
    for block in blocks:
        if block["kind"] == "NodeData":
            block["values"] = {node_of.get(tag, -tag): value for tag, value in block["values"].items()}
        else:
            block["renumbered"] = {element_of.get(tag, -tag): value for tag, value in block["values"].items()}
    return {node_of[tag]: xyz for tag, xyz in nodes.items()}, mapped_elements


def check_case(gmsh, case, checker):
    source = os.path.abspath(case["base"] + ".msh")
    check = subprocess.run([gmsh, "-check", source], capture_output=True, text=True, timeout=120)
    checker.check(check.returncode == 0 and "Error" not in check.stdout + check.stderr,
                  "%s: gmsh -check failed: %s" % (source, check.stdout[-400:] + check.stderr[-400:]))
    with tempfile.TemporaryDirectory() as directory:
        script = os.path.join(directory, "read.geo")
        with open(script, "w") as f:
            f.write(SCRIPT.format(source=source, directory=directory))
        run = subprocess.run([gmsh, "-nopopup", "-parse_and_exit", script], capture_output=True, text=True,
                             timeout=120)
        output = run.stdout + run.stderr
        if not checker.check(run.returncode == 0 and "Error" not in output, "%s: gmsh: %s" % (source, output[-400:])):
            return
        views = int(re.search(r"views (\d+)", output).group(1))
        with open(os.path.join(directory, "mesh.msh")) as f:
            nodes, elements = parse_mesh(f.read())
        blocks = []
        for i in range(views):
            with open(os.path.join(directory, "view_%d.msh" % i)) as f:
                blocks += parse_blocks(f.read())

    nodes, elements = renumber(case, nodes, elements, blocks)
    checker.check(len(nodes) == len(case["nodes"]), "%s: gmsh reads %d nodes" % (source, len(nodes)))
    for tag, x, y, z in case["nodes"]:
        got = nodes.get(tag)
        if not checker.check(got is not None and all(close(a, b) for a, b in zip(got, (x, y, z))),
                             "%s: node %d reads back as %s" % (source, tag, got)):
            break
    expected_elements = sorted((e[1], tuple(e[2])) for e in case["elements"])
    checker.check(sorted((t, n) for _, t, n in elements) == expected_elements,
                  "%s: gmsh reads other elements (types, nodes)" % source)

    checker.check(views == len(case["fields"]), "%s: gmsh reads %d views, expected %d"
                  % (source, views, len(case["fields"])))
    steps = case["steps"]
    times = [step / 4.0 for step in range(1, steps + 1)] if steps > 1 else [1.0]
    cell_tags = [e[0] for e in bulk_elements(case)]
    for field in case["fields"]:
        mine = [b for b in blocks if b["name"] == field["name"]]
        kind = "NodeData" if field["centering"] == "nodes" else "ElementData"
        checker.check([b["time"] for b in mine] == times and all(b["kind"] == kind for b in mine),
                      "%s: view %s has times %s" % (source, field["name"], [b["time"] for b in mine]))
        if not mine:
            continue
        tags = [n[0] for n in case["nodes"]] if field["centering"] == "nodes" else cell_tags

        def same(last):
            return len(last) == len(tags) and all(
                len(last.get(tag, [])) == len(value) and all(close(a, b) for a, b in zip(last[tag], value))
                for tag, value in zip(tags, field["values"]))

        readings = [mine[-1]["values"]] + ([mine[-1]["renumbered"]] if "renumbered" in mine[-1] else [])
        checker.check(any(same(last) for last in readings), "%s: view %s values differ" % (source, field["name"]))


def main():
    gmsh = sys.argv[1]
    checker = Checker()
    checked = 0
    for case in cases(sys.argv[2]):
        try:
            check_case(gmsh, case, checker)
        except Exception as error:
            checker.check(False, "%s: %s: %s" % (case["name"], type(error).__name__, error))
        checked += 1
    checker.finish(checked)


if __name__ == "__main__":
    main()
