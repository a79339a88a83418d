"""A quick tour of volp_native over the example documents.

    python examples/tour.py examples/*.volp
"""
import json
import os
import sys
import tempfile

import volp_native as volp


def tour(path: str) -> None:
    print(f"== {path}")
    tree = volp.load(path)
    print("load          ->", tree)

    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert volp.parse(text) == tree

    as_json = volp.parse_to_json(text)
    print("parse_to_json ->", as_json)

    back = volp.stringify(tree)
    print("stringify     ->")
    print("   " + back.rstrip("\n").replace("\n", "\n   "))

    again = volp.from_json(as_json)
    assert volp.parse(again) == volp.parse(back), "from_json and stringify disagree"

    canonical = volp.format(text)
    assert volp.format(canonical) == canonical and volp.parse(canonical) == tree
    print("format        -> canonical layout,", len(canonical.splitlines()), "lines")

    changed = dict(tree, touched_by_tour=True)
    print("diff          ->", volp.diff(tree, changed)["added"])

    blob = volp.compile(text)
    assert volp.is_volpb(blob) and volp.parse(volp.decompile(blob)) == volp.parse(back)
    print(f"compile       -> {len(blob)} bytes (text is {len(text.encode())}), decompile round trip ok")

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "copy.volp")
        volp.save(out, tree)
        assert volp.load(out) == json.loads(volp.parse_to_json(back))
    print("save/load     -> round trip ok\n")


def main(paths: list[str]) -> int:
    if not paths:
        print(__doc__.strip())
        return 2
    for path in paths:
        tour(path)
    # Floats are written as their shortest digits, placed positionally.
    floats = {"big": 1.23456789e28, "small": 1.5e-7}
    text = volp.stringify(floats)
    assert volp.parse(text) == floats and volp.from_json(json.dumps(floats)) == text
    assert volp.stringify(1e300) == "1" + "0" * 300 + ".0"
    print("floats        ->", text.rstrip("\n").replace("\n", " | "))
    print(f"{len(paths)} documents toured.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
