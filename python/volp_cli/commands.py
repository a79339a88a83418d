"""The subcommands. Each takes the parsed arguments and returns an exit
status; failures that end the command raise CliError."""
import difflib
import json
import os

import volp_native as volp

from volp_cli.files import (
    MAX_COMPILED_BYTES,
    STDIN,
    CliError,
    base_dir,
    display_name,
    native_path,
    os_error,
    read_bytes,
    read_text,
    volp_files,
    warn,
    write_atomic,
    write_out,
)

# Exit statuses.
OK = 0
FOUND = 1  # a file would be reformatted, documents differ, errors found, a VOLPL hard error
ERROR = 2  # bad usage, or an input or output that could not be read or written


# --- fmt -------------------------------------------------------------------

def _changed_key(before, after):
    """The first top-level key whose data differs between two texts."""
    delta = volp.diff(volp.parse(before), volp.parse(after))
    keys = sorted(set(delta["added"]) | set(delta["removed"]) | set(delta["changed"]))
    return keys[0] if keys else None


def _format_one(path, args):
    """Formats one file (or standard input); True when its text changes."""
    text = read_text(path)
    formatted = volp.format(text)
    name = display_name(path)
    changed = formatted != text
    if changed and volp.parse_to_json(formatted) != volp.parse_to_json(text):
        # The layout works on lines, not values: an indented line before
        # the first key is dropped, list items under a key that also has
        # keys move after them and become part of another value. Never
        # write a file whose data would change.
        key = _changed_key(text, formatted)
        where = f" (key '{key}')" if key is not None else ""
        raise CliError(f"{name}: not formatted: the canonical layout would change its data{where}")
    if args.diff and changed:
        write_out("".join(difflib.unified_diff(
            text.splitlines(keepends=True), formatted.splitlines(keepends=True),
            fromfile=f"{name}\t(original)", tofile=f"{name}\t(formatted)")))
    if args.check or args.diff:
        if changed:
            warn(f"would reformat {name}")
        return changed
    if path == STDIN:
        write_out(formatted)
    elif changed:
        write_atomic(path, formatted.encode("utf-8"))
        warn(f"reformatted {name}")
    return changed


def run_fmt(args):
    status = OK
    for item in volp_files(args.paths):
        if isinstance(item, CliError):
            warn(item)
            status = ERROR
            continue
        try:
            changed = _format_one(item, args)
        except CliError as exc:
            warn(exc)
            status = ERROR
            continue
        if changed and args.check and status == OK:
            status = FOUND
    return status


# --- json, tool --------------------------------------------------------------

def _environment(pairs):
    """The `env` map for resolution: None (the process environment) when no
    --env was given, else the process environment overlaid with the pairs.
    Variables that are not valid UTF-8 cannot be handed on and are left out."""
    if not pairs:
        return None
    env = {}
    for key, value in os.environ.items():
        try:
            key.encode("utf-8")
            value.encode("utf-8")
        except UnicodeEncodeError:
            continue
        env[key] = value
    env.update(pairs)
    return env


def _report_errors(name, tree):
    """Prints every engine error value of `tree`; True when there was one."""
    found = volp.errors(tree)
    for path, prefix, message in found:
        warn(f"{name}: {path or '(root)'}: {prefix}: {message}")
    return bool(found)


def run_json(args):
    text = read_text(args.file)
    if args.active:
        base = native_path(args.base) if args.base else base_dir(args.file)
        out = volp.parse_active_to_json(text, _environment(args.env), base)
    else:
        out = volp.parse_to_json(text)
    write_out(out + "\n")
    if args.strict and _report_errors(display_name(args.file), json.loads(out)):
        return FOUND
    return OK


def run_tool(args):
    text = read_text(args.file)
    env = _environment(args.env)
    base = native_path(args.base) if args.base else base_dir(args.file)
    if args.json_schema:
        schemas = volp.tool_schema(text, env=env, base_path=base)
        out = json.dumps(schemas, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
    else:
        out = volp.parse_tool_to_json(text, env, base)
    write_out(out + "\n")
    return OK


# --- compile, decompile, diff ------------------------------------------------

def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def run_compile(args):
    text = read_text(args.file)
    data = volp.compile(text, resolved=args.resolved)
    if args.output == STDIN:
        write_out(data)
    elif args.file != STDIN and _same_file(args.file, args.output):
        raise CliError(f"{args.output}: is the input file; not overwritten")
    else:
        write_atomic(args.output, data)
    return OK


def run_decompile(args):
    data = read_bytes(args.file, MAX_COMPILED_BYTES)
    try:
        text = volp.decompile(data)
    except ValueError as exc:
        raise CliError(f"{display_name(args.file)}: {exc}") from None
    if args.output is None or args.output == STDIN:
        write_out(text)
    elif args.file != STDIN and _same_file(args.file, args.output):
        raise CliError(f"{args.output}: is the input file; not overwritten")
    else:
        write_atomic(args.output, text.encode("utf-8"))
    return OK


def run_diff(args):
    if args.a == STDIN and args.b == STDIN:
        raise CliError("only one of the two documents can be read from standard input")
    out = volp.diff_json(read_text(args.a), read_text(args.b))
    write_out(out + "\n")
    delta = json.loads(out)
    return FOUND if delta["added"] or delta["removed"] or delta["changed"] else OK


# --- volpl -------------------------------------------------------------------

def _volpl_document(path, validate):
    try:
        if path == STDIN:
            return volp.volpl_parse(read_bytes(STDIN).decode("utf-8"), validate=validate)
        return volp.volpl_load(native_path(path), validate=validate)
    except UnicodeDecodeError as exc:
        raise CliError(f"<stdin>: not UTF-8 text (invalid byte at offset {exc.start})") from None
    except OSError as exc:
        raise os_error(path, exc) from None


def run_volpl_export(args):
    try:
        doc = _volpl_document(args.file, args.validate)
    except volp.VolplError as exc:
        raise CliError(f"{display_name(args.file)}:{exc.line}: {exc.kind}: {exc.message}") from None
    write_out(doc.to_ndjson() if args.format == "ndjson" else doc.to_json() + "\n")
    return OK


def _diagnostic_line(name, diagnostic):
    return f"{name}:{diagnostic['line']}: {diagnostic['kind']}: {diagnostic['message']}\n"


def run_volpl_check(args):
    """Prints every diagnostic of the validating reader, then the hard error
    if there is one. Streams the file, one record in memory at a time."""
    name = display_name(args.file)
    try:
        if hasattr(volp, "volpl_stream_file_records"):
            if args.file != STDIN:
                stream = volp.volpl_stream_file_records(native_path(args.file), validate=True)
            elif os.path.exists("/dev/stdin"):
                stream = volp.volpl_stream_file_records("/dev/stdin", validate=True)
            else:
                stream = volp.volpl_stream_records(read_bytes(STDIN).decode("utf-8"), validate=True)
            for record in stream:
                for diagnostic in record.diagnostics:
                    write_out(_diagnostic_line(name, diagnostic))
            trailing = stream.trailing_diagnostics
        else:
            trailing = _volpl_document(args.file, True).diagnostics
        for diagnostic in trailing:
            write_out(_diagnostic_line(name, diagnostic))
    except volp.VolplError as exc:
        write_out(f"{name}:{exc.line}: {exc.kind}: {exc.message}\n")
        return FOUND
    except UnicodeDecodeError as exc:
        raise CliError(f"{name}: not UTF-8 text (invalid byte at offset {exc.start})") from None
    except BrokenPipeError:
        raise
    except OSError as exc:
        raise CliError(f"{name}: {exc.strerror or exc}") from None
    return OK
