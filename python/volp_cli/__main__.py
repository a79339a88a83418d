"""`python -m volp_cli` runs the `volp` command."""
import sys

from volp_cli.main import main

sys.exit(main())
