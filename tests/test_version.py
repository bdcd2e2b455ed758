# The package's one version: `--version` of `python -m log` and of the installed
# `trendchart` script prints log.__version__ from any directory, and an
# installed distribution carries the same version in its metadata.
import os
import sys

import pytest

import log
from isolated import python_m_log, python_m_log_env
from versions import subprocess

DISTRIBUTION = 'log-trendchart'
# The console script that pip installs beside the interpreter of the environment.
SCRIPT = os.path.join(os.path.dirname(sys.executable), 'trendchart')


def installed_version():
    """The version in the installed distribution's metadata; None when it is not installed."""
    try:
        from importlib import metadata
    except ImportError:  # 2.7
        import pkg_resources
        try:
            return pkg_resources.get_distribution(DISTRIBUTION).version
        except pkg_resources.DistributionNotFound:
            return None
    try:
        return metadata.version(DISTRIBUTION)
    except metadata.PackageNotFoundError:
        return None


def test_python_m_log_prints_the_version(tmpdir):
    status, out, err = python_m_log(tmpdir, ['--version'])
    assert (status, out, err) == (0, 'python -m log %s\n' % log.__version__, '')


@pytest.mark.skipif(not os.path.exists(SCRIPT),
                    reason='the package is not installed in this environment (no trendchart script)')
def test_installed_script_prints_the_version(tmpdir):
    done = subprocess.run([SCRIPT, '--version'], cwd=str(tmpdir), env=python_m_log_env(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (
        0, 'trendchart %s\n' % log.__version__, '')
    assert installed_version() == log.__version__
