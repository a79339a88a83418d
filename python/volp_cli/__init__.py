"""The `volp` command line: formatting, JSON, compiled files, diffs, tool
documents and VOLPL checks over files, built on `volp_native`."""

__version__ = "0.1.0"
