"""calc expressions and transform markers resolved by parse_active, against
(a) plain Python computing the same values from the same parsed dict and
(b) the jsonnet Python binding evaluating the equivalent program.

The document is an order book: items with a price, a quantity and a
weight, four calc expressions each (sibling names, top-level names and a
dotted path) and four transforms (format, round, clamp, split); 2,500 items
give 10,000 expressions and 10,000 transforms. Rounds are interleaved and
medians reported. Goals: parse_active no slower than the plain Python loop,
and at least 3 times faster than jsonnet.

    python bench/bench_calc.py [--runs N] [--items 2500]
"""
import argparse
import json
import math
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import volp_native as volp  # noqa: E402

try:
    import _jsonnet
except ImportError:  # reported below; the rest still runs
    _jsonnet = None

WORDS = ["red", "blue", "green", "fast", "slow", "new", "sale", "eco"]
TOP = {"tax_rate": 0.2, "discount": 5, "shipping": 4.5, "fee": 1.25}


def items(n: int, seed: int = 3) -> list[dict]:
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        out.append({
            # Decimal texts that are never whole numbers, so they read as floats.
            "price": f"{rng.uniform(1, 100):.2f}1",
            "qty": rng.randint(1, 20),
            "weight": f"{rng.uniform(0.1, 5):.1f}1",
            "ratio": f"{rng.random():.6f}",
            "level": rng.randint(-50, 150),
            "tags": " | ".join(rng.choice(WORDS) for _ in range(3)),
        })
    return out


def volp_document(rows: list[dict]) -> str:
    lines = ["!active", f"tax_rate {TOP['tax_rate']}", f"discount {TOP['discount']}",
             f"shipping {TOP['shipping']}", "defaults", f"  fee {TOP['fee']}", "items"]
    for i, r in enumerate(rows):
        lines += [
            f"  item{i}",
            f"    price {r['price']}",
            f"    qty {r['qty']}",
            f"    weight {r['weight']}",
            "    subtotal:calc price * qty",
            "    net:calc price * qty - discount",
            "    gross:calc (price * qty - discount) * (1 + tax_rate)",
            "    fee:calc defaults.fee * qty + weight * shipping",
            f"    label:format:%.2f {r['price']}",
            f"    ratio:round:2 {r['ratio']}",
            f"    level:clamp:0:100 {r['level']}",
            f"    tags:split:pipe {r['tags']}",
        ]
    return "\n".join(lines) + "\n"


def jsonnet_program(rows: list[dict]) -> str:
    out = [f"local tax_rate = {TOP['tax_rate']}, discount = {TOP['discount']}, shipping = {TOP['shipping']};",
           f"local defaults = {{ fee: {TOP['fee']} }};",
           "local round2(x) = std.sign(x) * std.floor(std.abs(x) * 100 + 0.5) / 100;",
           "{ tax_rate: tax_rate, discount: discount, shipping: shipping, defaults: defaults, items: {"]
    for i, r in enumerate(rows):
        out.append(
            f"item{i}: {{ price: {r['price']}, qty: {r['qty']}, weight: {r['weight']},"
            " subtotal: self.price * self.qty,"
            " net: self.price * self.qty - discount,"
            " gross: (self.price * self.qty - discount) * (1 + tax_rate),"
            " fee: defaults.fee * self.qty + self.weight * shipping,"
            f" label: std.format('%.2f', {r['price']}),"
            f" ratio: round2({r['ratio']}),"
            f" level: std.max(0, std.min(100, {r['level']})),"
            f" tags: [std.stripChars(s, ' ') for s in std.split({json.dumps(r['tags'])}, '|')] }},")
    out.append("} }")
    return "\n".join(out)


def as_calc(x: float):
    """A calc result: whole numbers below 2^63 are ints."""
    return int(x) if x.is_integer() and abs(x) < 2.0 ** 63 else x


def round_half_away(x: float, d: int) -> float:
    scale = 10.0 ** d
    return math.copysign(math.floor(abs(x * scale) + 0.5), x) / scale


def plain_python(tree: dict) -> dict:
    """The same values as the markers give, from the statically parsed dict."""
    tax = tree["tax_rate"]
    discount = tree["discount"]
    shipping = tree["shipping"]
    fee = tree["defaults"]["fee"]
    items_out = {}
    for name, it in tree["items"].items():
        price = it["price"]
        qty = it["qty"]
        weight = it["weight"]
        level = it["level"]
        items_out[name] = {
            "price": price, "qty": qty, "weight": weight,
            "subtotal": as_calc(price * qty),
            "net": as_calc(price * qty - discount),
            "gross": as_calc((price * qty - discount) * (1 + tax)),
            "fee": as_calc(fee * qty + weight * shipping),
            "label": f"{it['label']:.2f}",
            "ratio": round_half_away(it["ratio"], 2),
            "level": min(max(level, 0), 100),
            "tags": [p.strip() for p in it["tags"].split("|") if p.strip()],
        }
    return {"tax_rate": tax, "discount": discount, "shipping": shipping, "defaults": tree["defaults"],
            "items": items_out}


def interleaved(contenders: dict, runs: int) -> dict:
    """Median wall time of each contender, one run of each per round."""
    for fn in contenders.values():
        fn()
    times = {name: [] for name in contenders}
    for _ in range(runs):
        for name, fn in contenders.items():
            start = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--items", type=int, default=2500)
    args, _ = ap.parse_known_args()
    runs = max(args.runs, 5)
    rows = items(args.items)
    text = volp_document(rows)

    resolved = volp.parse_active(text)
    tree = volp.parse(text)
    expected = plain_python(tree)
    assert resolved == expected, "parse_active and the plain Python functions disagree"
    contenders = {
        "volp.parse_active(text)": lambda: volp.parse_active(text),
        "volp.parse(text) + plain Python": lambda: plain_python(volp.parse(text)),
        "plain Python on the parsed dict": lambda: plain_python(tree),
    }
    if _jsonnet is not None:
        program = jsonnet_program(rows)
        result = json.loads(_jsonnet.evaluate_snippet("bench", program))
        assert math.isclose(result["items"]["item0"]["gross"], expected["items"]["item0"]["gross"])
        assert result["items"]["item7"]["tags"] == expected["items"]["item7"]["tags"]
        contenders["jsonnet (evaluate + json.loads)"] = lambda: json.loads(_jsonnet.evaluate_snippet("bench", program))

    n = args.items
    print(f"\n== {4 * n} calc expressions and {4 * n} transforms over {n} items "
          f"(VOLP {len(text.encode()) / 1e6:.2f} MB), {runs} interleaved rounds")
    t = interleaved(contenders, runs)
    ours = t["volp.parse_active(text)"]
    for name, seconds in t.items():
        line = f"    {name:<36} {seconds * 1e3:9.2f} ms"
        if name != "volp.parse_active(text)":
            line += f"   parse_active is {seconds / ours:5.2f}x its speed"
        print(line)
    if _jsonnet is None:
        print("    jsonnet: the _jsonnet module is not installed (tools/deps.sh bench)")


if __name__ == "__main__":
    main()
