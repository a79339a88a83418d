"""The `volp` entry point: the argument parser and the one place where
failures become messages and exit statuses."""
import argparse
import os
import sys

from volp_cli import __version__

EXIT_STATUSES = """\
exit status:
  0    success
  1    a finding: a file would be reformatted (fmt --check), the documents
       differ (diff), the tree holds error values (json --strict), or a
       VOLPL document has a hard error (volpl check)
  2    bad usage, or a file that could not be read, parsed or written
  130  interrupted
  141  standard output was closed early (for example by `| head`)

Data goes to standard output, messages to standard error."""

BROKEN_PIPE = 141
INTERRUPTED = 130
ERROR = 2


def _env_pair(text):
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE, got {text!r}")
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise argparse.ArgumentTypeError(f"not UTF-8: {text!r}") from None
    return key, value


def _add_resolution_options(parser):
    parser.add_argument("--env", action="append", type=_env_pair, metavar="KEY=VALUE",
                        help="set an environment variable for :env markers (repeatable); "
                             "the rest of the process environment stays visible")
    parser.add_argument("--base", metavar="DIR",
                        help="directory for includes and file markers (default: the file's directory)")


def build_parser():
    from volp_cli import commands

    parser = argparse.ArgumentParser(
        prog="volp", description="Format, convert, compile and check VOLP and VOLPL files.",
        epilog=EXIT_STATUSES, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"volp {__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    def command(name, help, run, description=None):
        p = sub.add_parser(name, help=help, description=description or help, epilog=EXIT_STATUSES,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
        p.set_defaults(run=run)
        return p

    p = command("fmt", "rewrite files in the canonical layout", commands.run_fmt,
                "Rewrite files in the canonical layout (sorted keys, two-space indentation). "
                "Directories are walked for *.volp files; '-' formats standard input to standard "
                "output. A file whose data the layout would change is refused and left as it is.")
    p.add_argument("paths", nargs="+", metavar="PATH", help="file, directory or '-'")
    p.add_argument("--check", action="store_true",
                   help="change nothing; exit 1 when a file would be reformatted")
    p.add_argument("--diff", action="store_true",
                   help="change nothing; print a unified diff of what would change")

    p = command("json", "print a document as canonical JSON", commands.run_json,
                "Print a document as canonical JSON (sorted keys, one line).")
    p.add_argument("file", metavar="FILE", help="a .volp file or '-'")
    p.add_argument("--active", action="store_true", help="resolve an !active document's markers")
    _add_resolution_options(p)
    p.add_argument("--strict", action="store_true",
                   help="exit 1 when the tree holds engine error values (listed on standard error)")

    p = command("compile", "compile a document into the binary .volpb form", commands.run_compile)
    p.add_argument("file", metavar="FILE", help="a .volp file or '-'")
    p.add_argument("-o", "--output", required=True, metavar="OUT", help="the .volpb file to write, or '-'")
    p.add_argument("--resolved", action="store_true",
                   help="resolve an !active document first (relative paths from the working directory)")

    p = command("decompile", "print the VOLP text of a .volpb file", commands.run_decompile)
    p.add_argument("file", metavar="FILE", help="a .volpb file or '-'")
    p.add_argument("-o", "--output", metavar="OUT", help="write the text to OUT instead of standard output")

    p = command("diff", "compare two documents structurally", commands.run_diff,
                "Compare two documents key by key; print the added, removed, changed and unchanged "
                "keys as JSON. Exit 1 when they differ.")
    p.add_argument("a", metavar="A", help="a .volp file or '-'")
    p.add_argument("b", metavar="B", help="a .volp file or '-'")

    p = command("tool", "print a !tool or !schema document in call or schema shape", commands.run_tool,
                "Print a tool document as JSON: {tool, params} for a call, {tools: [...]} for a "
                "!schema document; !active documents are resolved first.")
    p.add_argument("file", metavar="FILE", help="a .volp file or '-'")
    _add_resolution_options(p)
    p.add_argument("--json-schema", action="store_true",
                   help="print each tool as a JSON Schema for model function calling")

    volpl = command("volpl", "VOLPL record files: export or check", None,
                    "VOLPL record files: export them as JSON or NDJSON, or check them.")
    volpl_sub = volpl.add_subparsers(dest="volpl_command", metavar="ACTION", required=True)
    for name, help in (("json", "print the records as a canonical JSON array"),
                       ("ndjson", "print the records as canonical NDJSON, one per line")):
        p = volpl_sub.add_parser(name, help=help, description=help)
        p.set_defaults(run=commands.run_volpl_export, format=name)
        p.add_argument("file", metavar="FILE", help="a .volpl file or '-'")
        p.add_argument("--validate", action="store_true", help="also check declared constraints")
    p = volpl_sub.add_parser(
        "check", help="list diagnostics as FILE:LINE: KIND: message",
        description="Read a VOLPL file with the validating reader, one record at a time, and print "
                    "each diagnostic as FILE:LINE: KIND: message on standard output. Exit 1 on a "
                    "hard error (printed the same way, last).",
        epilog=EXIT_STATUSES, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.set_defaults(run=commands.run_volpl_check)
    p.add_argument("file", metavar="FILE", help="a .volpl file or '-'")
    return parser


def _check_usage(parser, args):
    if args.command == "json" and not args.active and (args.env or args.base):
        parser.error("--env and --base need --active")
    if args.command == "fmt" and "-" in args.paths and len(args.paths) > 1:
        parser.error("'-' cannot be combined with other paths")


def _silence_stdout():
    """After a broken pipe: point standard output at /dev/null so that the
    interpreter's final flush does not fail again."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


def main(argv=None):
    try:
        import volp_native  # noqa: F401  (fails early with a clear message)
    except ImportError as exc:
        print(f"volp: cannot import volp_native: {exc}", file=sys.stderr)
        return ERROR
    from volp_cli.files import CliError, flush_out, warn

    parser = build_parser()
    try:
        args = parser.parse_args(argv)
        _check_usage(parser, args)
        status = args.run(args)
        flush_out()
        return status
    except CliError as exc:
        warn(exc)
        # Data already produced still goes out; if standard output itself
        # failed, drop what is buffered rather than fail again at exit.
        try:
            flush_out()
        except (CliError, BrokenPipeError):
            _silence_stdout()
        return ERROR
    except BrokenPipeError:
        _silence_stdout()
        return BROKEN_PIPE
    except KeyboardInterrupt:
        return INTERRUPTED
    except SystemExit as exc:
        # argparse: usage errors (2), --help and --version (0).
        return exc.code if isinstance(exc.code, int) else ERROR
    except Exception as exc:  # never a traceback for the user
        warn(f"internal error: {type(exc).__name__}: {exc}")
        return ERROR
