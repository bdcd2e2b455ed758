# Runs a script in a fresh interpreter against the build under test, so that a
# crash fails the case that caused it instead of ending the test run.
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


def run_script(tmpdir, source, *args, **options):
    """Runs `source` with the path of a result file, then `args`, as its
    arguments, against the build under test or the one named by `build=`;
    returns what it wrote there as JSON. Fails on a non-zero exit, a crash
    included, showing the script's standard error, and on a run that does not
    end."""
    build = options.pop('build', BUILD)
    assert not options, options
    driver = tmpdir.join('driver.py')
    driver.write(textwrap.dedent(source))
    result = tmpdir.join('result.json')
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([build, HERE]), MPLBACKEND='Agg')
    done = subprocess.run([sys.executable, str(driver), str(result)] + list(args), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    assert done.returncode == 0, 'exit status %d:\n%s' % (done.returncode, done.stderr)
    return json.loads(result.read())
