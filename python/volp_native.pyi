"""VOLP Python module."""

from typing import Any

def parse(text: str) -> dict[str, Any]:
    """Parse a VOLP string and return a Python dict."""

def parse_to_json(text: str) -> str:
    """Parse a VOLP string as JSON. Returns a JSON string (faster for large files)."""

def stringify_json(json_text: str) -> str:
    """JSON text → VOLP text (boundary helper for string-only interop)."""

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
