"""resolve (every resolution option), errors (the error values of a tree)
and tool_schema (tool documents as JSON Schema)."""
import inspect
import json

import jsonschema
import pytest

import volp_native as v


@pytest.mark.parametrize("name, params", [
    ("resolve", "(text, *, env=None, base_path=None, lang=None, region=None, packages_dir=None, "
                "max_include_depth=None)"),
    ("errors", "(tree)"),
    ("tool_schema", "(text, *, env=None, base_path=None)"),
])
def test_signatures(name, params):
    fn = getattr(v, name)
    assert str(inspect.signature(fn)) == params
    assert fn.__doc__ and not fn.__doc__.startswith(name)


def test_registered_after_the_fixed_table():
    names = [n for n in vars(v) if not n.startswith("_") and callable(getattr(v, n))]
    assert names[names.index("from_json") + 1:][:3] == ["resolve", "errors", "tool_schema"]


# --- resolve -------------------------------------------------------------------

def test_resolve_defaults_agree_with_parse_active(tmp_path):
    (tmp_path / "inc.volp").write_text("host db.local\n")
    text = "!active\n!include inc.volp db\nhome:env HOME\nurl {host:db}\nport(int) 80\n"
    env = {"HOME": "/h"}
    assert v.resolve(text, env=env, base_path=str(tmp_path)) == v.parse_active(text, env, str(tmp_path)) == \
        {"home": "/h", "url": "db.local", "port": 80}
    static = "a:env HOME\nb 1\n"
    assert v.resolve(static, env=env, lang="de") == v.parse(static)


def test_region_and_lang_steer_geo_and_i18n():
    geo = "!active\ngreeting:geo\n  - US Hello\n  - DE Hallo\n"
    assert v.resolve(geo) == {"greeting": "Hello"}
    assert v.resolve(geo, region="DE") == {"greeting": "Hallo"}
    i18n = ("!active\nn 0\nmsg:i18n:n\n  en\n    one {count} file\n    other {count} files\n"
            "  fr\n    one {count} fichier\n    other {count} fichiers\n")
    assert v.resolve(i18n)["msg"] == "0 files"
    assert v.resolve(i18n, lang="fr")["msg"] == "0 fichier"


def test_max_include_depth_bounds_the_include_chain(tmp_path):
    for i in range(4):
        (tmp_path / f"f{i}.volp").write_text(f"!active\nlevel {i}\nnext:include f{i + 1}.volp\n")
    text = (tmp_path / "f0.volp").read_text()

    def depth(tree):
        n = 0
        while isinstance(tree.get("next"), dict):
            tree, n = tree["next"], n + 1
        assert tree["next"].startswith("INCLUDE_ERR: ")
        return n

    assert [depth(v.resolve(text, base_path=str(tmp_path), max_include_depth=d)) for d in (0, 1, 2)] == [0, 1, 2]
    assert v.resolve(text, base_path=str(tmp_path), max_include_depth=0)["next"] == \
        "INCLUDE_ERR: max include depth (0) exceeded"


def test_a_self_including_document_at_the_largest_depth_ends(tmp_path):
    # Each nested include is one more level of native recursion: the bound
    # keeps it far from the end of the stack.
    (tmp_path / "self.volp").write_text("!active\n!include self.volp as me\nx:include self.volp\n")
    tree = v.resolve((tmp_path / "self.volp").read_text(), base_path=str(tmp_path), max_include_depth=64)
    levels = 0
    while isinstance(tree, dict):
        tree, levels = tree.get("x"), levels + 1
    assert levels == 65 and tree.startswith("INCLUDE_ERR: ")


def test_packages_dir_says_where_packages_are_found(tmp_path):
    text = "!active\n!use @acme/greet\nhello 1\n"
    # The directory of a package is its reference as written, "@" included;
    # its alias is the reference's last segment.
    for where in ("volp_packages/@acme/greet/src", "elsewhere/@acme/greet/src"):
        (tmp_path / where).mkdir(parents=True)
        (tmp_path / where / "main.volp").write_text(f"text from {where.split('/')[0]}\n")
    found = v.resolve(text, base_path=str(tmp_path))
    assert found["greet"] == {"text": "from volp_packages"}
    assert v.resolve(text, base_path=str(tmp_path), packages_dir="elsewhere")["greet"] == {"text": "from elsewhere"}
    assert v.resolve(text, packages_dir=str(tmp_path / "elsewhere"))["greet"] == {"text": "from elsewhere"}


@pytest.mark.parametrize("call, error, message", [
    (lambda: v.resolve("a 1", {}), TypeError, "resolve() takes 1 positional argument but 2 were given"),
    (lambda: v.resolve(), TypeError, "resolve() missing 1 required positional argument: 'text'"),
    (lambda: v.resolve("a", depth=1), TypeError, "resolve() got an unexpected keyword argument 'depth'"),
    (lambda: v.resolve(b"a"), TypeError, "argument 'text': 'bytes' object cannot be converted to 'PyString'"),
    (lambda: v.resolve("a", env=[]), TypeError, "argument 'env': 'list' object cannot be converted to 'PyDict'"),
    (lambda: v.resolve("a", env={"A": 1}), TypeError,
     "argument 'env': 'int' object cannot be converted to 'PyString'"),
    (lambda: v.resolve("a", lang=1), TypeError, "argument 'lang': 'int' object cannot be converted to 'PyString'"),
    (lambda: v.resolve("a", lang=""), ValueError, "argument 'lang' must not be empty"),
    (lambda: v.resolve("a", region=""), ValueError, "argument 'region' must not be empty"),
    (lambda: v.resolve("a", base_path="x\0y"), ValueError, "embedded null byte"),
    (lambda: v.resolve("a", packages_dir="\0"), ValueError, "embedded null byte"),
    (lambda: v.resolve("a", max_include_depth="3"), TypeError,
     "argument 'max_include_depth': 'str' object cannot be interpreted as an integer"),
    (lambda: v.resolve("a", max_include_depth=True), TypeError,
     "argument 'max_include_depth': 'bool' object cannot be interpreted as an integer"),
    (lambda: v.resolve("a", max_include_depth=2.0), TypeError,
     "argument 'max_include_depth': 'float' object cannot be interpreted as an integer"),
    (lambda: v.resolve("a", max_include_depth=-1), ValueError, "argument 'max_include_depth' must be >= 0"),
    (lambda: v.resolve("a", max_include_depth=-10**30), ValueError, "argument 'max_include_depth' must be >= 0"),
    (lambda: v.resolve("a", max_include_depth=65), ValueError, "argument 'max_include_depth' must be at most 64"),
    (lambda: v.resolve("a", max_include_depth=10**30), ValueError,
     "argument 'max_include_depth' must be at most 64"),
    (lambda: v.tool_schema("a", {}), TypeError, "tool_schema() takes 1 positional argument but 2 were given"),
    (lambda: v.tool_schema("a", base_path=1), TypeError,
     "argument 'base_path': 'int' object cannot be converted to 'PyString'"),
    (lambda: v.errors(), TypeError, "errors() missing 1 required positional argument: 'tree'"),
    (lambda: v.errors({1: "CALC_ERR: x"}), TypeError, "'int' object cannot be converted to 'PyString'"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error) as err:
        call()
    assert type(err.value) is error and str(err.value) == message


def test_resolve_accepts_the_boundary_values(tmp_path):
    assert v.resolve("!active\na 1\n", env=None, base_path=None, lang="de", region="CH", packages_dir="p",
                     max_include_depth=64) == {"a": 1}
    assert v.resolve("!active\na 1\n", max_include_depth=0) == {"a": 1}


# --- errors --------------------------------------------------------------------

PREFIXES = ["SPAM_ERR", "INCLUDE_ERR", "WATCH_ERR", "CALC_ERR", "ALIAS_ERR", "CONSTRAINT_ERR", "TYPE_ERR",
            "WASM_ERR", "NESTING_ERR", "LIMIT_ERR"]


@pytest.mark.parametrize("prefix", PREFIXES)
def test_errors_knows_every_prefix(prefix):
    tree = {"ok": "fine", "cfg": {"bad": f"{prefix}: it broke", "also": f"{prefix}:no space"}}
    assert v.errors(tree) == [("cfg.bad", prefix, "it broke")]


# One document per error the engine writes, each resolved in a directory of
# its own: the report names the key, the prefix and the engine's message.
DOCUMENTS = [
    ("INCLUDE_ERR", "!active\nsub:include ../outside.volp\n", "sub",
     "SECURITY: "),
    ("WATCH_ERR", "!active\nfeed:watch missing.json\n", "feed", "file not found: missing.json"),
    ("ALIAS_ERR", "!active\nx:alias x\n", "x", "self-referential alias: x → x"),
    ("CONSTRAINT_ERR", "!active\nlevel[enum:low|high] top\n", "level", "'level' must be one of [low|high]"),
    ("TYPE_ERR", "!active\nport(int):env PORT\n", "port", "'port' expected int but got string"),
]


@pytest.mark.parametrize("prefix, text, path, message", DOCUMENTS, ids=[d[0] for d in DOCUMENTS])
def test_errors_of_resolved_documents(tmp_path, prefix, text, path, message):
    tree = v.resolve(text, env={"PORT": "http"}, base_path=str(tmp_path))
    [(found_path, found_prefix, found_message)] = v.errors(tree)
    assert (found_path, found_prefix) == (path, prefix) and found_message.startswith(message)


def test_errors_are_sorted_by_path_with_list_indexes_as_numbers():
    tree = {
        "z": "CALC_ERR: last",
        "a": {"list": ["TYPE_ERR: t0"] + ["fine"] * 9 + [{"deep": "WASM_ERR: w10"}], "b": "ALIAS_ERR: ab"},
        "a b": "SPAM_ERR: with a space",
        "m": [[1, "LIMIT_ERR: m00"], "NESTING_ERR: m1"],
    }
    assert v.errors(tree) == [
        ("a.b", "ALIAS_ERR", "ab"),
        ("a.list[0]", "TYPE_ERR", "t0"),
        ("a.list[10].deep", "WASM_ERR", "w10"),
        ("a b", "SPAM_ERR", "with a space"),
        ("m[0][1]", "LIMIT_ERR", "m00"),
        ("m[1]", "NESTING_ERR", "m1"),
        ("z", "CALC_ERR", "last"),
    ]


@pytest.mark.parametrize("tree, expected", [
    ({}, []),
    ({"a": "calc_err: lower case", "b": "x CALC_ERR: inside", "c": "CALC_ERR:", "d": 5, "e": None}, []),
    ("CALC_ERR: a root text", [("", "CALC_ERR", "a root text")]),
    (["TYPE_ERR: ", "ok"], [("[0]", "TYPE_ERR", "")]),
    ({"t": ("CALC_ERR: in a tuple",)}, []),  # a tuple is a value of its own, not a list
])
def test_errors_edge_cases(tree, expected):
    assert v.errors(tree) == expected


# --- tool_schema -------------------------------------------------------------

WEATHER = """!tool
get_weather
  city(string)[required, min:1] Berlin
  units[enum:metric|imperial] metric
  days(int)[min:1, max:14] 3
"""

WEATHER_SCHEMA = [{
    "name": "get_weather",
    "parameters": {
        "type": "object",
        "properties": {
            "city": {"type": "string", "minLength": 1},
            "days": {"type": "integer", "minimum": 1, "maximum": 14},
            "units": {"type": "string", "enum": ["metric", "imperial"]},
        },
        "required": ["city"],
    },
}]

TRACKER = r"""!schema
create_issue
  title(string)[required, max:120] Crash on start
  labels
    - bug
    - ui
  assignee[pattern:^@[a-z0-9-]+$] @ada
  priority(int)[enum:1|2|3] 2
  draft false
search_docs
  query(string)[required] how to deploy
  top_k(int)[min:1, max:20] 5
  min_score(float)[min:0, max:1] 0.25
  filters
    product[enum:api|cli|web] api
    since(string)[pattern:^\d{4}-\d{2}-\d{2}$] 2024-01-01
  sort
    - order desc
      field[required, enum:score|date] score
    - order asc
      field date
      weight 2
"""

TRACKER_SCHEMA = [
    {
        "name": "create_issue",
        "parameters": {
            "type": "object",
            "properties": {
                "assignee": {"type": "string", "pattern": "^@[a-z0-9-]+$"},
                "draft": {"type": "boolean"},
                "labels": {"type": "array", "items": {"type": "string"}},
                "priority": {"type": "integer", "enum": [1, 2, 3]},
                "title": {"type": "string", "maxLength": 120},
            },
            "required": ["title"],
        },
    },
    {
        "name": "search_docs",
        "parameters": {
            "type": "object",
            "properties": {
                "filters": {
                    "type": "object",
                    "properties": {
                        "product": {"type": "string", "enum": ["api", "cli", "web"]},
                        "since": {"type": "string", "pattern": r"^\d{4}-\d{2}-\d{2}$"},
                    },
                    "required": [],
                },
                "min_score": {"type": "number", "minimum": 0, "maximum": 1},
                "query": {"type": "string"},
                "sort": {
                    "type": "array",
                    "items": {
                        "type": "object",
                        "properties": {
                            "field": {"type": "string", "enum": ["score", "date"]},
                            "order": {"type": "string"},
                            "weight": {"type": "integer"},
                        },
                        "required": ["field"],
                    },
                },
                "top_k": {"type": "integer", "minimum": 1, "maximum": 20},
            },
            "required": ["query"],
        },
    },
]

DEPLOY = """!active
!tool
deploy
  service[required]:env SERVICE
  replicas(int)[min:1]:env:default:2 REPLICAS
  region[enum:eu|us]:default:eu
  _note internal
"""

DEPLOY_SCHEMA = [{
    "name": "deploy",
    "parameters": {
        "type": "object",
        "properties": {
            "_note": {"type": "string"},
            "region": {"type": "string", "enum": ["eu", "us"]},
            "replicas": {"type": "integer", "minimum": 1},
            "service": {"type": "string"},
        },
        "required": ["service"],
    },
}]


def check_schema(schema):
    jsonschema.Draft202012Validator.check_schema(schema)
    jsonschema.Draft7Validator.check_schema(schema)


@pytest.mark.parametrize("text, expected", [(WEATHER, WEATHER_SCHEMA), (TRACKER, TRACKER_SCHEMA),
                                            (DEPLOY, DEPLOY_SCHEMA)], ids=["call", "schema", "active"])
def test_tool_documents(text, expected):
    env = {"SERVICE": "api"}
    tools = v.tool_schema(text, env=env)
    assert tools == expected
    # Keys come out in a fixed order: name, then parameters; type first.
    assert [list(t) for t in tools] == [["name", "parameters"]] * len(tools)
    assert all(list(t["parameters"])[0] == "type" for t in tools)
    shaped = v.parse_tool(text, env=env)
    calls = shaped["tools"] if "tools" in shaped else [{"name": shaped["tool"], "params": shaped["params"]}]
    for tool, call in zip(tools, calls):
        check_schema(tool["parameters"])
        # The document's own values are a valid call.
        jsonschema.validate(call["params"], tool["parameters"], cls=jsonschema.Draft202012Validator)
    assert [t["name"] for t in tools] == [c["name"] for c in calls]


@pytest.mark.parametrize("line, expected", [
    ("x(int) 5", {"type": "integer"}),
    ("x(float) 1", {"type": "number"}),
    ("x(bool) yes", {"type": "boolean"}),
    ("x(string) 5", {"type": "string"}),
    ("x(random) 0", {"type": "integer"}),
    ("x(random:float) 0", {"type": "number"}),
    ("x(other) 5", {"type": "integer"}),
    ("x 5", {"type": "integer"}),
    ("x 2.5", {"type": "number"}),
    ("x true", {"type": "boolean"}),
    ("x hello", {"type": "string"}),
    ("x null", {"type": "null"}),
    ("x[type:float] 5", {"type": "number"}),
    ("x(int)[type:string] 5", {"type": "integer"}),
    ("x[min:2.5, max:1e3] 3", {"type": "integer", "minimum": 2.5, "maximum": 1000}),
    ("x(int)[min:nan, max:inf] 3", {"type": "integer"}),
    ("x(string)[min:2.5, max:7.9] abc", {"type": "string", "minLength": 3, "maxLength": 7}),
    ("x(string)[min:-1, max:-1] a", {"type": "string"}),
    ("x[min:1] true", {"type": "boolean"}),
    ("x(int)[enum:1|01|+2|a|3] 1", {"type": "integer", "enum": [1, 3]}),
    ("x(float)[enum:1|2.5|2.50|1e3|inf] 1", {"type": "number", "enum": [1, 2.5]}),
    ("x(bool)[enum:true|no] true", {"type": "boolean", "enum": [True]}),
    ("x[enum:] a", {"type": "string", "enum": [""]}),
    ("x(int)[enum:a|b] 1", {"type": "integer", "enum": []}),
    ("x(array)[enum:a] 1", {"type": "array"}),
    ("x[pattern:^a+$] a", {"type": "string", "pattern": "^a+$"}),
    ("x[pattern:(] a", {"type": "string"}),
    ("x[pattern:" + "a" * 257 + "] a", {"type": "string"}),
    ("x(int)[pattern:^1$] 1", {"type": "integer"}),
    ("x[readonly] 1", {"type": "integer", "readOnly": True}),
    ("x(object)[required]", {"type": "object", "properties": {}, "required": []}),
])
def test_parameter_schemas(line, expected):
    [tool] = v.tool_schema("!schema\nt\n  " + line + "\n")
    params = tool["parameters"]
    assert params["properties"] == {"x": expected}
    assert params["required"] == (["x"] if "required" in line else [])
    check_schema(params)


@pytest.mark.parametrize("items, expected", [
    (["1", "2"], {"type": "integer"}),
    (["1", "2.5"], {"type": "number"}),
    (["1", "a", "true"], {"type": ["boolean", "integer", "string"]}),
    (["1", "2.5", "null"], {"type": ["null", "number"]}),
])
def test_list_items(items, expected):
    text = "!schema\nt\n  x\n" + "".join(f"    - {item}\n" for item in items)
    [tool] = v.tool_schema(text)
    assert tool["parameters"]["properties"]["x"] == {"type": "array", "items": expected}
    check_schema(tool["parameters"])


def test_tool_shapes_follow_parse_tool():
    # A call names one tool: the first key in byte order.
    assert [t["name"] for t in v.tool_schema("!tool\nb\n  x 1\na\n  y 2\n")] == ["a"]
    assert [t["name"] for t in v.tool_schema("!schema\nb\n  x 1\na\n  y 2\n")] == ["a", "b"]
    # A tool whose value is not an object has no parameters.
    assert v.tool_schema("!schema\nping 1\n") == [
        {"name": "ping", "parameters": {"type": "object", "properties": {}, "required": []}}]
    assert v.tool_schema("") == [] and v.tool_schema("!schema\n") == []


def test_static_and_active_documents_give_the_same_schema():
    static = "!schema\nt\n  n(int)[min:1, max:9] 3\n  s[enum:a|b] a\n"
    assert v.tool_schema(static) == v.tool_schema("!active\n" + static)


def test_deep_parameters_stop_at_the_depth_limit(tmp_path):
    # An included tree nests below the key that includes it, deeper than
    # the parser alone goes.
    deep = "".join("  " * i + f"k{i}\n" for i in range(126)) + "  " * 126 + "leaf 1\n"
    (tmp_path / "deep.volp").write_text(deep)
    text = "!active\n!schema\nt\n  x:include deep.volp\n"
    [tool] = v.tool_schema(text, base_path=str(tmp_path))
    schema, depth = tool["parameters"], 1
    while "properties" in schema:
        (schema,) = schema["properties"].values()
        depth += 1
    assert schema == {"type": "object"} and depth == 128


def test_readme_examples():
    text = "!active\nport(int):env PORT\nlevel[enum:low|high] top\nname api\n"
    assert v.errors(v.resolve(text, env={"PORT": "http"})) == [
        ("level", "CONSTRAINT_ERR", "'level' must be one of [low|high]"),
        ("port", "TYPE_ERR", "'port' expected int but got string"),
    ]
    assert v.resolve("!active\ngreeting:geo\n  - US Hello\n  - DE Hallo\n", region="DE") == {"greeting": "Hallo"}
    assert v.tool_schema(WEATHER) == WEATHER_SCHEMA
