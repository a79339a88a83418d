"""Active documents: parse_active against OmegaConf and the jsonnet binding on
an equivalent marker-dense configuration of about 1 MB (env, ref, alias,
placeholders, defaults, includes), parse_active against parse on the same
texts, and the cost of one marker application.

    python bench/bench_active.py [--runs N] [--sections 2500]

Rounds are interleaved (ours, then each peer) and medians compared, so that
the noise of a shared machine falls on all sides alike.
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import config_tree  # noqa: E402

import volp_native as volp  # noqa: E402

try:
    from omegaconf import OmegaConf
except ImportError:
    OmegaConf = None
try:
    import _jsonnet
except ImportError:
    _jsonnet = None

FILLER = "processes payment events and settles the ledger nightly for the region"


def volp_document(sections: int) -> str:
    out = ["!active", "!include shared.volp shared", "defaults", "  region eu-west-1", "  timeout 30"]
    for i in range(sections):
        out += [
            f"svc_{i}",
            f"  name svc-{i}",
            f"  host:env:default:localhost HOST_{i}",
            f"  port(int):env:default:8080 PORT_{i}",
            "  region:ref defaults.region",
            "  timeout:alias defaults.timeout",
            f"  url http://{{host}}:{{port}}/svc-{i}",
            f"  owner {{team:shared}}",
            "  retries:default:3",
            "  db:include db.volp",
            f"  replicas {i % 7 + 1}",
            f"  desc {FILLER} {i}",
            "  tags",
            "    - api",
            "    - tier-1",
        ]
    return "\n".join(out) + "\n"


def omegaconf_config(sections: int) -> dict:
    cfg = {"defaults": {"region": "eu-west-1", "timeout": 30}, "shared": "${shared_file}", "db_file": "${db}"}
    for i in range(sections):
        cfg[f"svc_{i}"] = {
            "name": f"svc-{i}",
            "host": f"${{oc.env:HOST_{i},localhost}}",
            "port": f"${{oc.decode:${{oc.env:PORT_{i},8080}}}}",
            "region": "${defaults.region}",
            "timeout": "${defaults.timeout}",
            "url": f"http://${{.host}}:${{.port}}/svc-{i}",
            "owner": "${shared_file.team}",
            "retries": f"${{oc.select:overrides.retries_{i},3}}",
            "db": "${db}",
            "replicas": i % 7 + 1,
            "desc": f"{FILLER} {i}",
            "tags": ["api", "tier-1"],
        }
    return cfg


def jsonnet_program(sections: int) -> str:
    out = ["local E = std.extVar('env');", "local db = import 'db.libsonnet';",
           "local shared = import 'shared.libsonnet';", "{",
           "  defaults: { region: 'eu-west-1', timeout: 30 },"]
    for i in range(sections):
        out.append(
            f"  svc_{i}: {{ name: 'svc-{i}', host: std.get(E, 'HOST_{i}', 'localhost'),"
            f" port: std.parseInt(std.get(E, 'PORT_{i}', '8080')), region: $.defaults.region,"
            f" timeout: $.defaults.timeout, url: 'http://%s:%d/svc-{i}' % [self.host, self.port],"
            f" owner: shared.team, retries: std.get(E, 'RETRIES_{i}', 3), db: db,"
            f" replicas: {i % 7 + 1}, desc: '{FILLER} {i}', tags: ['api', 'tier-1'] }},")
    out.append("}")
    return "\n".join(out) + "\n"


def env_for(sections: int) -> dict:
    env = {}
    for i in range(0, sections, 2):
        env[f"HOST_{i}"] = f"10.0.{i // 250}.{i % 250}"
    for i in range(0, sections, 3):
        env[f"PORT_{i}"] = str(9000 + i % 1000)
    return env


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def interleaved(fns: dict, runs: int) -> dict:
    for fn in fns.values():
        fn()  # warm-up
    times = {name: [] for name in fns}
    for _ in range(runs):
        for name, fn in fns.items():
            times[name].append(timed(fn))
    return {name: statistics.median(t) for name, t in times.items()}


def line(name, t, base=None, size=None):
    extra = f"   {t / base:6.2f}x ours" if base else ""
    rate = f"  {size / t / 1e6:7.1f} MB/s" if size else ""
    print(f"    {name:<44} {t * 1e3:10.2f} ms{rate}{extra}")


def bench_peers(sections: int, runs: int) -> None:
    text = volp_document(sections)
    env = env_for(sections)
    work = tempfile.mkdtemp(prefix="volp-bench-")
    with open(os.path.join(work, "db.volp"), "w") as f:
        f.write("engine postgres\npool 20\nssl true\n")
    with open(os.path.join(work, "shared.volp"), "w") as f:
        f.write("team payments\n")
    size = len(text.encode())
    # Our result is checked once against the meaning of the document.
    tree = volp.parse_active(text, env, work)
    svc = tree["svc_0"]
    assert svc["host"] == env["HOST_0"] and svc["port"] == int(env["PORT_0"]), svc
    assert svc["url"] == f"http://{env['HOST_0']}:{env['PORT_0']}/svc-0" and svc["timeout"] == 30, svc
    assert svc["owner"] == "payments" and svc["db"]["pool"] == 20 and svc["retries"] == 3, svc
    assert tree["svc_1"]["host"] == "localhost" and tree["svc_1"]["port"] == 8080, tree["svc_1"]
    markers = sections * 8

    print(f"  marker-dense document: {sections} sections, {size / 1e6:.2f} MB, about {markers} markers")
    fns = {
        "volp.parse_active": lambda: volp.parse_active(text, env, work),
        "volp.parse_active_to_json": lambda: volp.parse_active_to_json(text, env, work),
        "volp.parse (no resolution)": lambda: volp.parse(text),
    }
    if _jsonnet is not None:
        with open(os.path.join(work, "db.libsonnet"), "w") as f:
            f.write("{ engine: 'postgres', pool: 20, ssl: true }\n")
        with open(os.path.join(work, "shared.libsonnet"), "w") as f:
            f.write("{ team: 'payments' }\n")
        program = jsonnet_program(sections)
        env_code = json.dumps(env)
        main = os.path.join(work, "main.jsonnet")
        check = json.loads(_jsonnet.evaluate_snippet(main, program, ext_codes={"env": env_code}))
        assert check["svc_0"]["url"] == svc["url"] and check["svc_1"]["port"] == 8080
        fns["jsonnet evaluate + json.loads"] = lambda: json.loads(
            _jsonnet.evaluate_snippet(main, program, ext_codes={"env": env_code}))
        fns["jsonnet evaluate (JSON text)"] = lambda: _jsonnet.evaluate_snippet(
            main, program, ext_codes={"env": env_code})
    if OmegaConf is not None:
        db_yaml = os.path.join(work, "db.yaml")
        shared_yaml = os.path.join(work, "shared.yaml")
        with open(db_yaml, "w") as f:
            f.write("engine: postgres\npool: 20\nssl: true\n")
        with open(shared_yaml, "w") as f:
            f.write("team: payments\n")
        base = omegaconf_config(sections)
        saved = dict(os.environ)
        os.environ.update(env)

        def omega():
            cfg = dict(base)
            cfg["db"] = OmegaConf.to_container(OmegaConf.load(db_yaml))
            cfg["shared_file"] = OmegaConf.to_container(OmegaConf.load(shared_yaml))
            return OmegaConf.to_container(OmegaConf.create(cfg), resolve=True)

        check = omega()
        assert check["svc_0"]["url"] == svc["url"] and check["svc_1"]["port"] == 8080, check["svc_0"]
        fns["OmegaConf create + to_container(resolve)"] = omega
    # OmegaConf takes seconds per run: fewer rounds for it keep the total sane.
    medians = interleaved(fns, runs)
    if OmegaConf is not None:
        os.environ.clear()
        os.environ.update(saved)
    ours = medians["volp.parse_active"]
    for name, t in medians.items():
        line(name, t, ours if name != "volp.parse_active" else None, size)
    print(f"    parse_active costs {ours / medians['volp.parse (no resolution)']:.2f}x parse of the same text")
    if "OmegaConf create + to_container(resolve)" in medians:
        print(f"    ours is {medians['OmegaConf create + to_container(resolve)'] / ours:.0f}x OmegaConf's speed")
    if "jsonnet evaluate + json.loads" in medians:
        print(f"    ours is {medians['jsonnet evaluate + json.loads'] / ours:.1f}x jsonnet's speed (to Python), "
              f"{medians['jsonnet evaluate (JSON text)'] / medians['volp.parse_active_to_json']:.1f}x"
              " (JSON text to JSON text)")


def bench_no_markers(runs: int) -> None:
    tree = config_tree(1_000_000)
    text = "!active\n" + volp.stringify(tree)
    assert volp.parse_active(text) == volp.parse(text)
    med = interleaved({"parse": lambda: volp.parse(text), "parse_active": lambda: volp.parse_active(text)},
                      runs * 8)
    size = len(text.encode())
    print(f"  active document without markers, {size / 1e6:.2f} MB")
    line("volp.parse", med["parse"], None, size)
    line("volp.parse_active", med["parse_active"], None, size)
    print(f"    parse_active costs {med['parse_active'] / med['parse']:.3f}x parse")


def bench_per_marker(runs: int) -> None:
    n = 20000
    docs = {
        "plain": "!active\ntarget value\n" + "".join(f"k{i} NAME\n" for i in range(n)),
        "env": "!active\ntarget value\n" + "".join(f"k{i}:env NAME\n" for i in range(n)),
        "ref": "!active\ntarget value\n" + "".join(f"k{i}:ref target\n" for i in range(n)),
        "placeholder": "!active\ntarget value\n" + "".join(f"k{i} {{target}}\n" for i in range(n)),
    }
    env = {"NAME": "x"}
    med = interleaved({k: (lambda d=d: volp.parse_active(d, env)) for k, d in docs.items()}, runs * 2)
    print(f"  cost of one marker application ({n} keys, parse_active against the same keys without markers)")
    for kind in ("env", "ref", "placeholder"):
        print(f"    {kind:<12} {(med[kind] - med['plain']) / n * 1e9:8.0f} ns per marker")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sections", type=int, default=2500)
    ap.add_argument("--sizes", default="", help="ignored (shared command line of the benchmarks)")
    args = ap.parse_args()
    runs = max(args.runs, 3)
    if OmegaConf is None or _jsonnet is None:
        print("  (omegaconf or jsonnet missing: run tools/deps.sh bench)")
    bench_peers(args.sections, runs)
    bench_no_markers(runs)
    bench_per_marker(runs)


if __name__ == "__main__":
    main()
