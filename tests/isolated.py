# Runs a script, or `python -m log`, in a fresh interpreter against the build
# under test, so that a crash fails the case that caused it instead of ending
# the test run.
import json
import os
import sys
import textwrap

from versions import subprocess

import log.trendchart as trendchart_module

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.dirname(os.path.dirname(os.path.abspath(trendchart_module.__file__)))

# Empty modules in place of the libraries that the import binds, for scripts
# that replace them with stand-ins anyway: the import then takes no time,
# also under a memory checker.
QUICK_IMPORT = '''
import sys, types
for _name in ('pandas', 'matplotlib', 'matplotlib.pyplot'):
    sys.modules[_name] = types.ModuleType(_name)
import log.trendchart as module
'''


# Long enough for a run under the memory checker; a fault can also loop.
TIMEOUT = 600


def python_m_log_env(**changes):
    """The environment of a headless `python -m log` against the build under test, with
    the changes made."""
    env = dict(os.environ, PYTHONPATH=BUILD, MPLBACKEND='Agg')
    env.pop('DISPLAY', None)
    env.update(changes)
    return env


def start_python_m_log(cwd, args, **env_changes):
    """`python -m log ARGS` started in cwd, headless, its output read through pipes."""
    return subprocess.Popen([sys.executable, '-m', 'log'] + list(args), cwd=str(cwd),
                            env=python_m_log_env(**env_changes), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def python_m_log(cwd, args, **env_changes):
    """(exit code, stdout, stderr) of `python -m log ARGS` in cwd, headless."""
    done = subprocess.run([sys.executable, '-m', 'log'] + list(args), cwd=str(cwd),
                          env=python_m_log_env(**env_changes), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, universal_newlines=True)
    return done.returncode, done.stdout, done.stderr


def run_script(tmpdir, source, *args, **options):
    """Runs `source` with the path of a result file, then `args`, as its
    arguments, against the build under test or the one named by `build=`;
    returns what it wrote there as JSON. Fails on a non-zero exit, a crash
    included, showing the script's standard error, and on a run that does not
    end."""
    build = options.pop('build', BUILD)
    timeout = options.pop('timeout', TIMEOUT)
    assert not options, options
    driver = tmpdir.join('driver.py')
    driver.write(textwrap.dedent(source))
    result = tmpdir.join('result.json')
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([build, HERE]), MPLBACKEND='Agg')
    done = subprocess.run([sys.executable, str(driver), str(result)] + list(args), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    assert done.returncode == 0, 'exit status %d:\n%s' % (done.returncode, done.stderr)
    return json.loads(result.read())
