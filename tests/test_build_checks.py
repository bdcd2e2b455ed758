# The checks of what a build makes. Of a module (scripts/check_flags.py and
# scripts/check_exports.sh): a small module built with the modules' flags of
# scripts/flags.mk passes both; one built without them, or with a later flag
# that undoes one, fails the check that should see it. Of a wheel's metadata
# and files (scripts/check_wheel.py): each kind of drift from the tree fails.
# Of log.trendchart's two paths (scripts/interpreter_path_header.py and
# scripts/check_private_symbols.py): below.
import os
import re
import shlex
import sys
import zipfile

import pytest

import log
from conftest import API, ROOT
from versions import subprocess, which

# the compiler as make takes it, a command of one or more words
CXX = shlex.split(os.environ.get('CXX', 'g++'))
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


@pytest.mark.skipif(not which(CXX[0]), reason='no C++ compiler')
@pytest.mark.parametrize('compile_flags, link_flags, flags_complaint, exports_pass',
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_checks_see_how_a_module_was_built(tmpdir, compile_flags, link_flags, flags_complaint,
                                           exports_pass):
    source = tmpdir.join('tiny.cpp')
    source.write(SOURCE)
    so = str(tmpdir.join('tiny.so'))
    subprocess.check_call(CXX + compile_flags + ['-c', str(source), '-o', so + '.o'])
    subprocess.check_call(CXX + link_flags + ['-o', so, so + '.o'])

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


# scripts/check_wheel.py: a wheel whose metadata keeps to scripts/python-versions and
# log/__init__.py passes; each kind of drift fails with its own complaint.
with open(os.path.join(SCRIPTS, 'python-versions')) as _versions:
    VERSIONS = _versions.read().split()
LAST_MINOR = max(int(v.split('.')[1]) for v in VERSIONS if v.startswith('3.'))


def metadata(version, requires_python, classified, required):
    lines = ['Metadata-Version: 2.1', 'Name: log-trendchart', 'Version: ' + version,
             'License: MIT', 'Requires-Python: ' + requires_python]
    lines += ['Classifier: Programming Language :: Python :: ' + v for v in classified]
    lines += ['Requires-Dist: %s; python_version == "%s"' % (name, v)
              for v in VERSIONS for name in required(v)]
    return '\n'.join(lines) + u'\n\nThe description, with a \xb7 in it.\n'


def package_files():
    """The tree's files of the package, as a wheel names them."""
    files = []
    for directory, subdirectories, names in os.walk(os.path.join(ROOT, 'log')):
        subdirectories[:] = [d for d in subdirectories if d != '__pycache__']
        files += [os.path.relpath(os.path.join(directory, name), ROOT).replace(os.sep, '/')
                  for name in names if not name.endswith(('.pyc', '.so'))]
    return files


def wheel_case(case_id, complaint, version=None, requires_python=None, classified=VERSIONS,
               required=lambda v: ('numpy', 'pandas', 'matplotlib', 'Pillow'), licensed=True,
               left_out=None):
    if requires_python is None:
        requires_python = '>=2.7, !=3.0.*, %s<3.%d' % (
            ''.join('!=3.%d.*, ' % m for m in range(1, 8)), LAST_MINOR + 1)
    return pytest.param(metadata(version or log.__version__, requires_python, classified,
                                 required), licensed, left_out, complaint, id=case_id)


WHEEL_CASES = [
    wheel_case('as the tree says', None),
    wheel_case('another version', 'version 9.9.9, log/__init__.py has', version='9.9.9'),
    wheel_case('no upper bound', 'admits 3.%d' % (LAST_MINOR + 1), requires_python='>=2.7'),
    wheel_case('a version unclassified', 'classifiers name Python', classified=VERSIONS[:-1]),
    wheel_case('a requirement missing on one version', 'on Python %s it requires' % VERSIONS[1],
               required=lambda v: ('numpy', 'pandas', 'matplotlib') + (
                   () if v == VERSIONS[1] else ('Pillow',))),
    wheel_case('no licence file', 'no LICENSE in', licensed=False),
    wheel_case('a file of the package left out', 'no log/schemas.py, which the tree has',
               left_out='log/schemas.py'),
]


@pytest.mark.parametrize('text, licensed, left_out, complaint', WHEEL_CASES)
def test_check_wheel_holds_the_wheel_to_the_tree(tmpdir, text, licensed, left_out, complaint):
    wheel = str(tmpdir.join('log_trendchart-0-cp00-none-any.whl'))
    dist_info = 'log_trendchart-0.dist-info/'
    with zipfile.ZipFile(wheel, 'w') as archive:
        archive.writestr(dist_info + 'METADATA', text.encode('utf-8'))
        archive.writestr(dist_info + 'entry_points.txt',
                         '[console_scripts]\ntrendchart = log.console:console_main\n')
        if licensed:
            archive.writestr(dist_info + 'LICENSE', 'MIT License\n')
        for path in package_files():
            if path != left_out:
                archive.writestr(path, '')
    done = subprocess.run([sys.executable, os.path.join(SCRIPTS, 'check_wheel.py'), wheel],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=60)
    if complaint is None:
        assert (done.returncode, done.stderr) == (0, '')
    else:
        assert done.returncode == 1, done.stdout
        assert complaint in done.stderr


# The two paths of log.trendchart. The table of versions whose private layout the fast path
# knows makes the header that chooses (scripts/interpreter_path_header.py); the built module
# keeps its path; scripts/check_private_symbols.py holds a public-path module to its short
# list of allowed private imports; and no file but the compat headers tests a version.
sys.path.insert(0, SCRIPTS)
import check_private_symbols  # noqa: E402
import interpreter_path_header  # noqa: E402

FAST_PATH_TABLE = os.path.join(SCRIPTS, 'fast-path-versions')
FAST_VERSIONS = interpreter_path_header.versions(FAST_PATH_TABLE)
NEWEST = FAST_VERSIONS[-1].split('.')
NEXT = '%s.%d' % (NEWEST[0], int(NEWEST[1]) + 1)


def chosen_path(tmpdir, version, defines):
    header = str(tmpdir.join('interpreter_path.h'))
    interpreter_path_header.main(FAST_PATH_TABLE, header)
    major, minor = version.split('.')
    out = subprocess.check_output(
        CXX + ['-E', '-dM', '-x', 'c++', '-DPY_MAJOR_VERSION=' + major,
               '-DPY_MINOR_VERSION=' + minor] + ['-D' + d for d in defines] +
        ['-include', header, os.devnull], universal_newlines=True)
    return re.search(r'^#define TRENDCHART_FAST_PATH (\d)$', out, re.M).group(1)


@pytest.mark.skipif(not which(CXX[0]), reason='no C++ compiler')
@pytest.mark.parametrize('version, defines, fast', [
    (FAST_VERSIONS[0], [], '1'),
    (FAST_VERSIONS[-1], [], '1'),
    (NEXT, [], '0'),
    ('4.0', [], '0'),
    (FAST_VERSIONS[-1], ['TRENDCHART_PUBLIC_API'], '0'),
    (FAST_VERSIONS[-1], ['Py_GIL_DISABLED'], '0'),
], ids=['oldest known', 'newest known', 'the next minor version', 'another major version',
        'public asked for', 'free-threaded'])
def test_the_table_chooses_the_fast_path_only_where_it_is_known(tmpdir, version, defines, fast):
    assert chosen_path(tmpdir, version, defines) == fast


def test_a_table_of_anything_but_versions_is_refused(tmpdir):
    table = tmpdir.join('versions')
    table.write('3.12\n3.13t\n')
    with pytest.raises(SystemExit) as refused:
        interpreter_path_header.versions(str(table))
    assert "'3.13t' is no X.Y version" in str(refused.value)


@pytest.mark.skipif(not which('objcopy'), reason='no objcopy')
def test_the_module_took_the_path_its_build_asked_for():
    asked_public = API == 'public'
    running = '%d.%d' % sys.version_info[:2]
    expected = 'public' if asked_public or running not in FAST_VERSIONS else 'fast'
    import log.trendchart
    assert check_private_symbols.path_of(log.trendchart.__file__) == expected


IMPORTER = '''
extern "C" void %(imports)s;
%(marker)s
extern "C" __attribute__((visibility("default"))) void use() { %(calls)s }
'''


def importer(tmpdir, path, names):
    """A shared library that imports `names` and keeps `path` as log.trendchart does."""
    marker = ('__attribute__((section(".trendchart.path"), used)) const char path[] = "%s";'
              % path) if path else ''
    source = tmpdir.join('importer.cpp')
    source.write(IMPORTER % {'imports': ', '.join(n + '()' for n in names), 'marker': marker,
                             'calls': ' '.join(n + '();' for n in names)})
    so = str(tmpdir.join('importer.so'))
    subprocess.check_call(CXX + ['-fPIC', '-shared', str(source), '-o', so])
    return so


@pytest.mark.skipif(not which(CXX[0]) or not which('objcopy'), reason='no compiler or objcopy')
@pytest.mark.parametrize('path, names, refused', [
    ('public', ['_Py_Dealloc', '_PyObject_GetDictPtr'], None),
    ('public', ['_Py_Dealloc', '_PyType_Lookup'], '_PyType_Lookup'),
    ('fast', ['_PyType_Lookup', '_PyThreadState_UncheckedGet'], None),
    (None, ['_PyType_Lookup'], '_PyType_Lookup'),
    ('other', ['_Py_Dealloc'], 'records the path "other"'),
], ids=['public, allowed only', 'public, one refused', 'fast, listed only',
        'no path kept: public', 'a path unknown'])
def test_check_private_symbols_holds_the_public_path_to_its_list(tmpdir, path, names, refused):
    so = importer(tmpdir, path, names)
    done = subprocess.run([sys.executable, os.path.join(SCRIPTS, 'check_private_symbols.py'),
                           so], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=60)
    assert ', '.join(sorted(names)) in done.stdout
    if refused is None:
        assert (done.returncode, done.stderr) == (0, '')
    else:
        assert done.returncode == 1
        assert refused in done.stderr
        assert [n for n in names if n in done.stderr] == [n for n in names if n == refused]


# Where a version or a private name may appear: the compat headers alone.
VERSION_TEST = re.compile(
    r'\bPY_(VERSION_HEX|MAJOR_VERSION|MINOR_VERSION|MICRO_VERSION)\b|\bPYGLUE_PYTHON2\b|\b_Py[A-Z]'
    r'|\b(ma_version_tag|ma_values|tp_version_tag|curexc_\w+|current_exception|'
    r'c?_?recursion_(remaining|depth)|f_localsplus|f_lineno|ob_shash|ma_lookup|d_member)\b')


def test_only_the_compat_headers_test_the_interpreter_version():
    source_dir = os.path.join(ROOT, 'src', 'trendchart')
    found = []
    for name in sorted(os.listdir(source_dir)):
        if name.startswith('compat_'):
            continue
        with open(os.path.join(source_dir, name)) as f:
            found += ['%s:%d: %s' % (name, n, line.strip())
                      for n, line in enumerate(f, 1) if VERSION_TEST.search(line)]
    assert found == []
