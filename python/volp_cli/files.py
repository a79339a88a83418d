"""Inputs and outputs of the command line: reading files or standard input
with clear refusals, atomic writes, walking directories, writing data to
standard output.

Every failure is a `CliError` whose text is one line naming the file; the
entry point prints it and exits with a non-zero status.
"""
import os
import stat
import sys
import tempfile

# The text parser and the formatter silently cut input beyond these bounds;
# the command line refuses such a file instead of printing or writing a
# shortened result.
MAX_INPUT_BYTES = 16_777_216
MAX_INPUT_LINES = 2_000_000
# Compiled files are read whole; this keeps a stray huge file from filling
# memory (the decoder refuses more decoded data than this anyway).
MAX_COMPILED_BYTES = 1_073_741_824

STDIN = "-"


class CliError(Exception):
    """A failure to report as one line on standard error."""


def display_name(path):
    return "<stdin>" if path == STDIN else path


def os_error(path, exc, action=None):
    """A CliError for an OSError: "PATH: [action: ]reason"."""
    reason = exc.strerror or str(exc)
    where = display_name(path)
    return CliError(f"{where}: {action}: {reason}" if action else f"{where}: {reason}")


def read_bytes(path, limit=None):
    """The whole content of a file, or of standard input for "-"; more than
    `limit` bytes is refused."""
    want = -1 if limit is None else limit + 1
    try:
        if path == STDIN:
            data = sys.stdin.buffer.read(want)
        else:
            with open(path, "rb") as f:
                data = f.read(want)
    except OSError as exc:
        raise os_error(path, exc) from None
    if limit is not None and len(data) > limit:
        raise CliError(f"{display_name(path)}: larger than {limit} bytes; not read")
    return data


def _beyond_line_limit(data):
    """True when the parser would drop content after its line limit: it keeps
    the text before the MAX_INPUT_LINES-th line feed."""
    if data.count(b"\n") < MAX_INPUT_LINES:
        return False
    cut = -1
    for _ in range(MAX_INPUT_LINES):
        cut = data.index(b"\n", cut + 1)
    return cut + 1 < len(data)


def read_text(path):
    """A VOLP text file as str. Refuses what is not UTF-8 text or what the
    parser would only read in part."""
    data = read_bytes(path, MAX_INPUT_BYTES)
    name = display_name(path)
    if b"\0" in data:
        raise CliError(f"{name}: binary file (contains NUL bytes); not read")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise CliError(f"{name}: not UTF-8 text (invalid byte at offset {exc.start})") from None
    if _beyond_line_limit(data):
        raise CliError(f"{name}: more than {MAX_INPUT_LINES} lines; not read")
    return text


def native_path(path):
    """A path handed to the module, which takes UTF-8 text: a name that is
    not UTF-8 (kept by Python as surrogate escapes) is refused."""
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        raise CliError(f"{os.fsencode(path).decode('utf-8', 'backslashreplace')}: name is not UTF-8") from None
    return path


def base_dir(path):
    """The directory against which a document's relative paths resolve: the
    file's own directory, or the working directory for standard input."""
    if path == STDIN:
        return "."
    return native_path(os.path.dirname(path) or ".")


def write_atomic(path, data):
    """Replaces the whole content of `path` with `data` (bytes) so that a
    reader sees either the old or the new file, never a part: a temporary
    file in the same directory, synced, then renamed over the target. A
    symbolic link is followed (the link stays); an existing file keeps its
    permission bits. A device or pipe is written in place."""
    target = os.path.realpath(path) if os.path.islink(path) else path
    try:
        st = os.stat(target)
    except FileNotFoundError:
        st = None
    except OSError as exc:
        raise os_error(path, exc, "cannot write") from None
    if st is not None and stat.S_ISDIR(st.st_mode):
        raise CliError(f"{path}: cannot write: Is a directory")
    if st is not None and not stat.S_ISREG(st.st_mode):
        try:
            with open(target, "wb") as f:
                f.write(data)
        except OSError as exc:
            raise os_error(path, exc, "cannot write") from None
        return
    if st is not None:
        mode = stat.S_IMODE(st.st_mode)
    else:
        mask = os.umask(0)
        os.umask(mask)
        mode = 0o666 & ~mask
    directory = os.path.dirname(target) or "."
    try:
        fd, tmp = tempfile.mkstemp(prefix=".volp-write-", dir=directory)
    except OSError as exc:
        raise os_error(path, exc, "cannot write") from None
    try:
        try:
            os.fchmod(fd, mode)
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(tmp, target)
    except BaseException as exc:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(exc, OSError):
            raise os_error(path, exc, "cannot write") from None
        raise


def volp_files(paths):
    """The files named by `paths`, with directories walked for "*.volp" in
    sorted order. Hidden files and directories (names starting with ".")
    are not entered; symbolic links to directories are not followed. Yields
    a path, or a CliError for a directory that could not be read."""
    for path in paths:
        if path == STDIN or not os.path.isdir(path):
            yield path
            continue
        errors = []
        for dirpath, dirnames, filenames in os.walk(path, onerror=errors.append):
            for exc in errors:
                yield os_error(exc.filename or dirpath, exc)
            errors.clear()
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for name in sorted(filenames):
                if name.endswith(".volp") and not name.startswith("."):
                    yield os.path.join(dirpath, name)
        for exc in errors:
            yield os_error(exc.filename or path, exc)


def write_out(data):
    """Data to standard output: str as UTF-8 whatever the locale, or bytes."""
    if isinstance(data, str):
        data = data.encode("utf-8", "replace")
    # A buffered write that fails part way (a reader that went away) reports
    # the bytes it got out instead of raising: write the rest, which raises.
    view = memoryview(data)
    try:
        while view:
            view = view[sys.stdout.buffer.write(view):]
    except BrokenPipeError:
        raise
    except OSError as exc:
        raise os_error("<stdout>", exc, "cannot write") from None


def flush_out():
    """Flushes standard output; a failure is a CliError like any write."""
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        raise
    except OSError as exc:
        raise os_error("<stdout>", exc, "cannot write") from None


def warn(message):
    print(f"volp: {message}", file=sys.stderr)
