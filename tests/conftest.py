# Shared fixtures and paths: the module, a namespace that is put back after
# each test, the traceback switch, the module's own traceback entries of a
# failure (under the file name of log.schemas), the fixtures and the bundled
# examples, the build that claims another minor version, and a pyplot without
# figures.
import os
import select
import sys
import traceback

import pytest

from log.schemas import SOURCE_FILE
from versions import subprocess, which

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(HERE, 'fixtures')

# The running interpreter's version, as the Makefile's PYTHON names it.
PYTHON_VERSION = '%d.%d' % sys.version_info[:2]
# The module whose cline_in_traceback switches native lines into traceback entries.
SETTINGS_MODULE = 'log_trendchart_traceback_settings'
# What the version-check build (made for minor version 6 of the running major
# version) warns at import.
VERSION_WARNING = ("compiletime version %d.6 of module 'log.trendchart' "
                   "does not match runtime version %s" % (sys.version_info[0], PYTHON_VERSION))

import log.trendchart as trendchart_module  # noqa: E402


@pytest.fixture
def trendchart():
    """The module; whatever a test rebinds in its namespace is restored."""
    namespace = trendchart_module.__dict__
    saved = dict(namespace)
    try:
        yield trendchart_module
    finally:
        namespace.clear()
        namespace.update(saved)


@pytest.fixture
def switch(trendchart):
    """Sets cline_in_traceback; the settings module is put back afterwards."""
    settings = sys.modules[SETTINGS_MODULE]
    saved = dict(settings.__dict__)
    yield lambda shown: setattr(settings, 'cline_in_traceback', shown)
    settings.__dict__.clear()
    settings.__dict__.update(saved)


def fixture_path(*parts):
    return os.path.join(FIXTURES, *parts)


def module_entries(tb):
    """(line, function name) of each traceback entry of the module, outer first."""
    return [(line, name) for filename, line, name, _ in traceback.extract_tb(tb)
            if filename == SOURCE_FILE]


def raised_by(call, *args, **kwargs):
    """Calls and returns (exception, module entries); fails if nothing is raised."""
    try:
        call(*args, **kwargs)
    except Exception:
        _, error, tb = sys.exc_info()
        return error, module_entries(tb)
    pytest.fail('%r returned instead of raising' % (call,))


# The path of log.trendchart that the build asked for ('public' for make's API=public).
API = os.environ.get('TRENDCHART_API', '')


def version_check_build():
    """The directory of the build that claims an older minor version than the running one
    (`make build-test-version` for this interpreter and path), made first if needed."""
    subprocess.check_call(['make', '-s', '-C', ROOT, 'PYTHON=' + PYTHON_VERSION, 'API=' + API,
                           'build-test-version'])
    if API == 'public':
        out = os.path.join('build', PYTHON_VERSION + '-public')
    else:
        out = 'build' if PYTHON_VERSION == '2.7' else os.path.join('build', PYTHON_VERSION)
    return os.path.join(ROOT, out, 'test-version')


EXAMPLES = os.path.join(HERE, os.pardir, 'examples')


@pytest.fixture
def no_figures():
    """No figure of pyplot's before the test, and none left after it."""
    import matplotlib.pyplot as plt
    plt.close('all')
    yield
    plt.close('all')


@pytest.fixture(scope='module')
def display():
    """A display of its own, served by Xvfb, for the tests that open a real window."""
    xvfb = which('Xvfb')
    if xvfb is None:
        pytest.skip('Xvfb is not installed (Debian package xvfb): no display for a real window')
    read_end, write_end = os.pipe()
    # -displayfd: Xvfb takes a free display number and writes it once it is ready.
    with open(os.devnull, 'w') as quiet:
        server = subprocess.Popen([xvfb, '-displayfd', str(write_end), '-screen', '0', '800x600x24',
                                   '-nolisten', 'tcp'], pass_fds=(write_end,),
                                  stdout=quiet, stderr=quiet)
    os.close(write_end)
    try:
        number = ''
        while not number.endswith('\n'):
            if not select.select([read_end], [], [], 30)[0]:
                pytest.fail('Xvfb gave no display number within 30 s')
            chunk = os.read(read_end, 16)
            if not chunk:
                pytest.fail('Xvfb exited with %s before it was ready' % server.poll())
            number += chunk.decode('ascii')
        yield ':' + number.strip()
    finally:
        os.close(read_end)
        server.terminate()
        server.wait()
