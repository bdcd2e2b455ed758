# The owning reference's type rules, checked by the compiler: a Ref is made from a raw
# pointer only through steal() or borrow(), and gives one back only through get() or
# release(). Each case is a function body compiled against src/common/ref.h.
import os
import sysconfig

import pytest

from conftest import ROOT
from versions import subprocess, which

CXX = os.environ.get('CXX', 'g++')

PRELUDE = '''
#include "ref.h"
using namespace pyglue;
Kept kept;
void use(PyObject*);
void body(PyObject* raw) {
    (void)raw;
'''

CASES = [
    # (body, compiles)
    ('Ref stolen = steal(raw);', True),
    ('Ref borrowed = borrow(kept);', True),
    ('Ref moved = steal(raw); Ref taken(std::move(moved));', True),
    ('Ref held = borrow(raw); use(held.get()); use(held.release());', True),
    ('use(kept);', True),  # a Kept is the borrowed pointer it keeps alive
    ('Ref stolen(kept);', False),
    ('Ref stolen(raw);', False),
    ('Ref stolen = raw;', False),
    ('Ref held = steal(raw); Ref copy(held);', False),
    ('Ref held = steal(raw); use(held);', False),
    ('Ref held = steal(raw); PyObject* p = held; (void)p;', False),
]


@pytest.mark.skipif(not which(CXX), reason='no C++ compiler')
@pytest.mark.parametrize('body,compiles', CASES)
def test_ref_conversions(tmpdir, body, compiles):
    source = tmpdir.join('case.cpp')
    source.write(PRELUDE + '    ' + body + '\n}\n')
    done = subprocess.run(
        [CXX, '-std=c++17', '-fsyntax-only', '-I', os.path.join(ROOT, 'src', 'common'),
         '-isystem', sysconfig.get_paths()['include'], '-include', 'utility', str(source)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    output = done.stdout.decode('utf-8', 'replace')
    assert (done.returncode == 0) == compiles, output
    if not compiles:
        assert 'error' in output
