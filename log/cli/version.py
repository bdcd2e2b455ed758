"""--version: the package's version (log.__version__) on standard output, then exit 0."""
import argparse
import sys

import log


class PrintVersion(argparse.Action):
    """argparse's own version action writes to standard error on 2.7."""

    def __init__(self, option_strings, dest, help='print the version and exit'):
        super(PrintVersion, self).__init__(option_strings, dest, nargs=0,
                                           default=argparse.SUPPRESS, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write('%s %s\n' % (parser.prog, log.__version__))
        parser.exit()
