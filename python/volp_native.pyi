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
