"""The two sides that the module's benchmarks measure against each other: the native module
log.trendchart and the plain-Python bench/reference.py."""
import sys

from harness import BUILD, HERE

SIDES = ('native', 'reference')


def load_sides(fake):
    """{'native': the module, 'reference': bench/reference.py}, both on the fakes if `fake`."""
    for path in (HERE, BUILD):
        if path not in sys.path:
            sys.path.insert(0, path)
    if fake:
        import fakes
        fakes.install()
    import log.trendchart as native
    import reference
    if fake:
        fakes.bind(native)
        fakes.bind(reference)
    return {'native': native, 'reference': reference}
