"""`python -m log`: the command line (log/cli/main.py), and the `trendchart` console script's
entry point."""
import sys

from log.cli.main import console_main, main

__all__ = ['console_main', 'main']

if __name__ == '__main__':
    sys.exit(main())
