# The checks that every build runs on its modules (scripts/check_flags.py and
# scripts/check_exports.sh): a small module built with the modules' flags of
# scripts/flags.mk passes both; one built without them, or with a later flag
# that undoes one, fails the check that should see it.
import os
import re
import sys

import pytest

from conftest import ROOT
from versions import subprocess, which

CXX = os.environ.get('CXX', 'g++')
SCRIPTS = os.path.join(ROOT, 'scripts')

SOURCE = '''
#include <string>
extern "C" __attribute__((visibility("default"))) void* PyInit_tiny() {
    static std::string name("tiny");
    return &name;
}
int helper() { return 1; }
'''


def module_flags(name):
    with open(os.path.join(SCRIPTS, 'flags.mk')) as f:
        for line in f:
            match = re.match(name + r'\s*:=(.*)$', line)
            if match:
                return match.group(1).replace('=scripts/', '=%s/' % SCRIPTS).split()
    pytest.fail('scripts/flags.mk has no ' + name)


def without(flags, unwanted):
    return [flag for flag in flags if flag != unwanted]


CXXFLAGS = module_flags('MODULE_CXXFLAGS')
LDFLAGS = module_flags('MODULE_LDFLAGS')
CASES = [
    # (id, compile flags, link flags, what check_flags says or None, check_exports passes)
    ('the modules\' flags', CXXFLAGS, LDFLAGS, None, True),
    ('no flags', ['-fPIC'], ['-shared'], 'records no compiler options', False),
    ('a later -O0', CXXFLAGS + ['-O0'], LDFLAGS, 'with -O0 after -O', True),
    ('a later default visibility, no version script', CXXFLAGS + ['-fvisibility=default'],
     ['-shared'], 'with -fvisibility=default after -fvisibility=hidden', False),
    ('without -fno-exceptions', without(CXXFLAGS, '-fno-exceptions'), LDFLAGS,
     'without -fno-exceptions', True),
]


@pytest.mark.skipif(not which(CXX), reason='no C++ compiler')
@pytest.mark.parametrize('compile_flags, link_flags, flags_complaint, exports_pass',
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_checks_see_how_a_module_was_built(tmpdir, compile_flags, link_flags, flags_complaint,
                                           exports_pass):
    source = tmpdir.join('tiny.cpp')
    source.write(SOURCE)
    so = str(tmpdir.join('tiny.so'))
    subprocess.check_call([CXX] + compile_flags + ['-c', str(source), '-o', so + '.o'])
    subprocess.check_call([CXX] + link_flags + ['-o', so, so + '.o'])

    flags = subprocess.run([sys.executable, os.path.join(SCRIPTS, 'check_flags.py'), so],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, timeout=60)
    if flags_complaint is None:
        assert flags.returncode == 0, flags.stderr
        assert 'check_flags: ok: ' + so in flags.stdout
    else:
        assert flags.returncode == 1, flags.stdout
        assert flags_complaint in flags.stderr

    exports = subprocess.run([os.path.join(SCRIPTS, 'check_exports.sh'), 'PyInit_', so],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True, timeout=60)
    assert (exports.returncode == 0) == exports_pass, exports.stdout + exports.stderr
    if not exports_pass:
        assert 'helper' in exports.stderr
