"""VOLP Python module."""

from typing import Any

def parse(text: str) -> dict[str, Any]:
    """Parse a VOLP string and return a Python dict."""

def parse_to_json(text: str) -> str:
    """Parse a VOLP string as JSON. Returns a JSON string (faster for large files)."""

def stringify_json(json_text: str) -> str:
    """JSON text → VOLP text (boundary helper for string-only interop)."""

def parse_active(text: str, env: dict[str, str] | None = None, base_path: str | None = None) -> dict[str, Any]:
    """Parse with engine resolution (!active mode).
    Accepts optional env dict and base_path for :env and :include resolution."""

def parse_active_to_json(text: str, env: dict[str, str] | None = None, base_path: str | None = None) -> str:
    """Same as `parse_active` but returns **canonical JSON** (sorted keys) — eases non-Python callers (for example a Go or Node.js service that reads the result)."""

def load_active(file_path: str, base_path: str | None = None) -> dict[str, Any]:
    """Load, parse and resolve a .volp file with !active engine. Returns a Python dict."""

def parse_tool(text: str, env: dict[str, str] | None = None, base_path: str | None = None) -> dict[str, Any]:
    """Parse a `!tool` VOLP string. Returns `{ tool: "name", params: { ... } }` for calls,
    or `{ tools: [ { name, params } ] }` for schema definitions.
    If the text is also `!active`, markers are resolved before reshaping."""

def parse_tool_to_json(text: str, env: dict[str, str] | None = None, base_path: str | None = None) -> str:
    """Same as `parse_tool` but returns **canonical JSON** string."""

def stringify(obj: Any) -> str:
    """Convert a Python dict/list/value back to a VOLP string."""

def load(file_path: str) -> dict[str, Any]:
    """Load and parse a .volp file. Returns a Python dict."""

def save(file_path: str, obj: Any) -> None:
    """Serialize a Python dict and save to a .volp file."""

def from_json(json_text: str) -> str:
    """Convert a JSON string to VOLP text."""

def compile(text: str, resolved: bool = False) -> bytes:
    """Compile a VOLP string into compact binary .volpb format.
    If `resolved` is true, metadata/includes are stripped and values are resolved."""

def compile_hex(text: str, resolved: bool = False) -> str:
    """`.volpb` bytes as lowercase hex (no `0x` prefix) for environments without raw bytes (for example a JSON field or a text-only message queue)."""

def decompile(data: bytes) -> str:
    """Decompile a .volpb binary back into a VOLP string."""

def decompile_hex(hex: str) -> str: ...

def is_volpb(data: bytes) -> bool:
    """Check whether bytes start with the .volpb magic header."""

def is_volpb_hex(hex: str) -> bool:
    """True if decoding the **hex prefix** (up to 16 hex chars → 8 bytes) yields a `.volpb` magic header."""

def format(text: str) -> str:
    """Reformat a VOLP string into canonical form (sorted keys, normalized indentation)."""

def to_prompt_block(text: str, label: str = "Memory") -> str:
    """Wrap raw VOLP text in a labeled code block suitable for LLM system prompts.

    Returns a string like:
      Core memory (VOLP):
      ```volp
      <text>
      ```"""

def diff(a: Any, b: Any) -> dict[str, Any]:
    """Structural diff between two parsed VOLP dicts.
    Returns `{ "added": {...}, "removed": {...}, "changed": {...}, "unchanged": [...] }`."""

def diff_json(text_a: str, text_b: str) -> str:
    """Structural diff between two VOLP strings. Returns JSON."""

def resolve(
    text: str,
    *,
    env: dict[str, str] | None = None,
    base_path: str | None = None,
    lang: str | None = None,
    region: str | None = None,
    packages_dir: str | None = None,
    max_include_depth: int | None = None,
) -> dict[str, Any]:
    """Parse with engine resolution, every option of the engine at hand.
    As `parse_active`, plus `lang` (default "en") for :i18n, `region` (default "US") for :geo,
    `packages_dir` (default "./volp_packages") for !use packages and `max_include_depth`
    (default 16, at most 64). A document without !active is returned as parsed."""

def errors(tree: Any) -> list[tuple[str, str, str]]:
    """The error values of a resolved tree as a list of `(path, prefix, message)` tuples, sorted by path.
    `path` joins keys with "." and writes list elements as `[i]`; `prefix` names the error
    ("CALC_ERR", "CONSTRAINT_ERR", ...) and `message` is the text after it."""

def tool_schema(text: str, *, env: dict[str, str] | None = None, base_path: str | None = None) -> list[dict[str, Any]]:
    """The tools of a `!tool` or `!schema` document as JSON Schema objects for model function calling:
    `[{"name": ..., "parameters": {"type": "object", "properties": {...}, "required": [...]}}]`.
    Types come from type hints, else from the values; constraints give minimum/maximum, lengths,
    enum, pattern and required. If the text is also `!active`, markers are resolved first."""

# --- VOLPL record tables ---------------------------------------------------

from collections.abc import Iterable, Iterator, Mapping
from typing import SupportsIndex

class VolplError(ValueError):
    """VOLPL hard error (VOLPL-1 §11.1). Carries `kind`, `line` and `message`."""
    kind: str
    line: int
    message: str

class VolplDocument:
    """A fully parsed VOLPL document (§4–§10).

    Iterating the document yields the record dicts; `diagnostics` holds every
    §11.2 observation in record order."""
    @property
    def version(self) -> int:
        """Format version from the prologue (§4.1)."""
    @property
    def records(self) -> list[dict[str, Any]]:
        """Records in document order, each a dict (§12.1)."""
    @property
    def diagnostics(self) -> list[dict[str, Any]]:
        """Every §11.2 diagnostic, in record order."""
    @property
    def field_lists(self) -> list[dict[str, Any]]:
        """Field lists in declaration order (§4.2)."""
    @property
    def record_field_lists(self) -> list[int]:
        """`records[i]` was parsed under `field_lists[record_field_lists[i]]`."""
    @property
    def record_lines(self) -> list[int]:
        """1-based source line of each record's record line."""
    def field_list_for(self, /, index: SupportsIndex) -> dict[str, Any] | None:
        """The field list in effect for record `index`, or `None`."""
    def to_json(self, /) -> str:
        """Canonical JSON **array** projection (§12.1)."""
    def to_ndjson(self, /) -> str:
        """Canonical **NDJSON** projection (§12.2)."""
    def to_volpl(self, /) -> str:
        """Canonical VOLPL serialization (§14).

        Raises `VolplError` with kind `Unwritable` when a value has no VOLPL
        rendering (§14.3) — unreachable for a parsed document (§14.1)."""
    def __len__(self) -> int: ...
    def __getitem__(self, index: SupportsIndex) -> dict[str, Any]: ...
    def __iter__(self) -> Iterator[dict[str, Any]]: ...

class VolplRecord:
    """One record produced by `volpl_stream_records` — the values dict plus its
    position and its own diagnostics (§11.2)."""
    @property
    def values(self) -> dict[str, Any]:
        """The record itself, as a plain dict."""
    @property
    def diagnostics(self) -> list[dict[str, Any]]:
        """Diagnostics produced by this record alone (§11.2)."""
    @property
    def index(self) -> int:
        """0-based position in the document."""
    @property
    def line(self) -> int:
        """1-based source line of the record line."""
    @property
    def field_list(self) -> int:
        """Index into the reader's field lists."""
    def to_dict(self, /) -> dict[str, Any]:
        """Alias for `values` — mirrors `dict(record)` usage."""
    def keys(self, /) -> list[str]: ...
    def __getitem__(self, key: str) -> Any: ...
    def __len__(self) -> int: ...

class VolplStream:
    """Iterator over the records of an in-memory VOLPL document.

    Yields record dicts, or `VolplRecord` objects when built by
    `volpl_stream_records`. A hard error (§11.1) is raised from `__next__` and
    ends the iteration."""
    @property
    def version(self) -> int:
        """Format version from the prologue (§4.1)."""
    @property
    def field_lists(self) -> list[dict[str, Any]]:
        """Field lists seen so far, in declaration order (§4.2)."""
    @property
    def trailing_diagnostics(self) -> list[dict[str, Any]]:
        """Diagnostics found after the last record — `OrphanBlockLine` at end of
        input (§11.2). Empty until iteration finishes."""
    def __iter__(self) -> VolplStream: ...
    def __next__(self) -> dict[str, Any] | VolplRecord: ...

class VolplFileStream:
    """Iterator over the records of a VOLPL **file**, read incrementally (§15.1).

    The document is never held in memory: live memory is one record, bounded by
    `MAX_VOLPL_RECORD_BYTES` (§13). A malformed document raises `VolplError`; a
    failed read raises `OSError`."""
    @property
    def version(self) -> int:
        """Format version from the prologue (§4.1)."""
    @property
    def field_lists(self) -> list[dict[str, Any]]:
        """Field lists seen so far, in declaration order (§4.2)."""
    @property
    def trailing_diagnostics(self) -> list[dict[str, Any]]:
        """Diagnostics recorded after the last record (§11.2)."""
    def __iter__(self) -> VolplFileStream: ...
    def __next__(self) -> dict[str, Any] | VolplRecord: ...

def volpl_parse(text: str, *, validate: bool = False) -> VolplDocument:
    """Parse a whole VOLPL document (§4–§10).

    `validate=True` turns on the §8.4 validating mode, which reports declared
    constraint violations as `ConstraintViolation` diagnostics.
    Raises `VolplError` on any §11.1 hard error."""

def volpl_load(file_path: str, *, validate: bool = False) -> VolplDocument:
    """Read a `.volpl` file and parse it (§4–§10)."""

def volpl_stream(text: str, *, validate: bool = False) -> VolplStream:
    """Stream records without materialising the document (§15.1).

    Returns an iterator of record dicts: `for record in volpl_stream(text): ...`"""

def volpl_stream_records(text: str, *, validate: bool = False) -> VolplStream:
    """Like `volpl_stream`, but yields `VolplRecord` objects, which add `index`,
    `line`, `field_list` and per-record `diagnostics` (§11.2)."""

def volpl_stream_file(file_path: str, *, validate: bool = False) -> VolplFileStream:
    """Stream records straight off disk, without loading the file (§15.1).

    Live memory is one record, bounded by `MAX_VOLPL_RECORD_BYTES` (§13) — use
    this instead of `volpl_load` for datasets that do not fit in memory. A
    malformed document raises `VolplError`; a read failure raises `OSError`."""

def volpl_stream_file_records(file_path: str, *, validate: bool = False) -> VolplFileStream:
    """Like `volpl_stream_file`, but yields `VolplRecord` objects, which add
    `index`, `line`, `field_list` and per-record `diagnostics` (§11.2)."""

def volpl_to_json(text: str, *, validate: bool = False) -> str:
    """VOLPL text → canonical JSON array (§12.1)."""

def volpl_to_ndjson(text: str, *, validate: bool = False) -> str:
    """VOLPL text → canonical NDJSON (§12.2), one object per line."""

def volpl_write(records: Iterable[Mapping[str, Any]], fields: Iterable[str | dict[str, Any]] | None = None) -> str:
    """Serialize records to canonical VOLPL text (§14).

    `records` is any iterable of mappings. `fields` declares the columns and
    their order; when omitted, the field list is synthesized from the keys of
    the records in first-seen order. Values that have no inline form (objects,
    arrays, multi-line strings) are promoted to `[block]` automatically (§14.3).
    Raises `VolplError` with kind `Unwritable` when a value has no VOLPL
    rendering at all (§14.3)."""

VOLPL_VERSION: int
MAX_VOLPL_RECORD_BYTES: int
MAX_VOLPL_FIELDS: int
MAX_VOLPL_FIELD_NAME_BYTES: int
MAX_VOLPL_FIELD_LISTS: int
MAX_VOLPL_RECORDS: int
