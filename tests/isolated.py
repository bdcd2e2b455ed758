# Runs a script in a fresh interpreter against the build under test, so that a
# crash fails the case that caused it instead of ending the test run.
import json
import os
import subprocess
import sys
import textwrap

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


def run_script(tmpdir, source, *args):
    """Runs `source` with the path of a result file, then `args`, as its
    arguments; returns what it wrote there as JSON. Fails on a non-zero exit,
    a crash included, showing the script's standard error."""
    driver = tmpdir.join('driver.py')
    driver.write(textwrap.dedent(source))
    result = tmpdir.join('result.json')
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([BUILD, HERE]), MPLBACKEND='Agg')
    process = subprocess.Popen([sys.executable, str(driver), str(result)] + list(args), env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, err = process.communicate()
    assert process.returncode == 0, 'exit status %d:\n%s' % (process.returncode, err)
    return json.loads(result.read())
