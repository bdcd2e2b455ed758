# Installs the package `log` with its C++ extension modules `log.trendchart` and `log.rawlog`:
#     pip install .
# They are compiled with the flags of scripts/flags.mk, which the Makefile includes too, and
# that also names the modules and their sources; on the Python versions of
# scripts/python-versions.
import io
import os
import re
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))

FLAGS_FILE = os.path.join(HERE, 'scripts', 'flags.mk')


def make_variables(path):
    """{name: [word, ...]} of the file's `NAME := words` lines."""
    variables = {}
    with open(path) as f:
        for line in f:
            match = re.match(r'([A-Za-z_][A-Za-z0-9_]*)\s*:=(.*)$', line)
            if match:
                variables[match.group(1)] = match.group(2).split()
    return variables


FLAGS = make_variables(FLAGS_FILE)
CXXFLAGS = FLAGS['CXXFLAGS']
# The version script is named relative to the tree's root, as the Makefile runs there.
LDFLAGS = [re.sub(r'(--version-script=)(?!/)', r'\1' + HERE + '/', flag)
           for flag in FLAGS['LDFLAGS']]
EXPORTS_MAP = os.path.join(HERE, 'scripts', 'module.map')
MODULES = [(name, FLAGS[name + '_SOURCES']) for name in FLAGS['MODULES']]
COMMON_INCLUDE = FLAGS['COMMON_INCLUDE'][0]
SCHEMAS = FLAGS['SCHEMAS'][0]
# The header made from the schemas' table, in a directory of its own under build/.
GENERATED = os.path.join('build', 'setup-gen')

with open(os.path.join(HERE, 'scripts', 'python-versions')) as _versions:
    PYTHON_VERSIONS = _versions.read().split()


# What the package needs at run time, for each interpreter it supports: from the oldest
# releases with binary wheels for that interpreter up to, not including, the major release
# after the one pinned in requirements/pyX.Y.txt (numpy, pandas and matplotlib change their
# interfaces at a major release). For 2.7 these are the last releases that support it, as
# pinned in requirements/py2.7.txt.
RUNTIME_REQUIREMENTS = [
    # python_version, numpy, pandas, matplotlib, Pillow
    ('2.7', '>=1.16.6,<1.17', '>=0.24.2,<0.25', '>=2.2.5,<3', '>=6.2.2,<7'),
    ('3.8', '>=1.17.3,<2', '>=1.0,<3', '>=3.2,<4', '>=7.0'),
    ('3.9', '>=1.19.3,<3', '>=1.1.3,<3', '>=3.3.3,<4', '>=8.0'),
    ('3.10', '>=1.21.3,<3', '>=1.3.4,<3', '>=3.5,<4', '>=8.4'),
    ('3.11', '>=1.23.2,<3', '>=1.5,<4', '>=3.6.1,<4', '>=9.3'),
    ('3.12', '>=1.26,<3', '>=2.1.1,<4', '>=3.8,<4', '>=10.1'),
    ('3.13', '>=2.1,<3', '>=2.2.3,<4', '>=3.9.2,<4', '>=11.0'),
]


def install_requires():
    listed = [row[0] for row in RUNTIME_REQUIREMENTS]
    if listed != PYTHON_VERSIONS:
        sys.exit('error: RUNTIME_REQUIREMENTS lists %s, scripts/python-versions %s'
                 % (listed, PYTHON_VERSIONS))
    return ['%s%s; python_version == "%s"' % (name, bounds, version)
            for version, numpy, pandas, matplotlib, pillow in RUNTIME_REQUIREMENTS
            for name, bounds in (('numpy', numpy), ('pandas', pandas),
                                 ('matplotlib', matplotlib), ('Pillow', pillow))]


def extensions():
    # Every module depends on every header, as in the Makefile.
    headers = sorted(os.path.join('src', d, f) for d in os.listdir(os.path.join(HERE, 'src'))
                     for f in os.listdir(os.path.join(HERE, 'src', d)) if f.endswith('.h'))
    depends = headers + [SCHEMAS] + [os.path.relpath(p, HERE) for p in (EXPORTS_MAP, FLAGS_FILE)]
    return [Extension('log.' + name, sources=sources, depends=depends, language='c++',
                      include_dirs=[COMMON_INCLUDE, GENERATED])
            for name, sources in MODULES]


def python_requires():
    minors = [int(v.split('.')[1]) for v in PYTHON_VERSIONS if v.startswith('3.')]
    skipped = ['!=3.%d.*' % minor for minor in range(min(minors))]
    return ', '.join(['>=2.7'] + skipped + ['<3.%d' % (max(minors) + 1)])


class BuildCxx(build_ext):
    """Compiles and links with the C++ compiler and our flags only.

    Python's own CFLAGS (-O3, -DNDEBUG, -Wstrict-prototypes, which is no C++ option) are left
    out. Python's include directory is given as -isystem: distutils adds it with -I as well,
    and gcc then takes it as a system directory, whose warnings under C++17 (`register`) stay
    silent. Only a distutils that compiles C++ through compiler_so and links through
    linker_so honours these executables, as 2.7's setuptools does; the distutils inside
    later setuptools compiles C++ with compiler_so_cxx and links with linker_so_cxx, and its
    build then has none of these flags.
    """

    def build_extensions(self):
        sys.path.insert(0, os.path.join(HERE, 'scripts'))
        import schemas_header
        if not os.path.isdir(GENERATED):
            os.makedirs(GENERATED)
        schemas_header.main(SCHEMAS, os.path.join(GENERATED, FLAGS['SCHEMAS_HEADER'][0]))
        cxx = os.environ.get('CXX', 'g++').split()
        self.compiler.set_executables(
            compiler_so=cxx + CXXFLAGS + ['-isystem', sysconfig.get_paths()['include']],
            compiler_cxx=cxx,
            linker_so=cxx + LDFLAGS,
        )
        build_ext.build_extensions(self)

    def get_libraries(self, ext):
        # Not linked to libpython: the interpreter that imports the module provides its
        # symbols, whether it has Python in a shared library or built in.
        return [lib for lib in build_ext.get_libraries(self, ext) if not lib.startswith('python')]


setup(
    name='log-trendchart',
    version='0.1.0',
    description='Reads training and test logs with pandas and charts loss and accuracy '
                'with matplotlib (a C++ extension module for Python %s and %s to %s)'
                % (PYTHON_VERSIONS[0], PYTHON_VERSIONS[1], PYTHON_VERSIONS[-1]),
    long_description=io.open(os.path.join(HERE, 'README.md'), encoding='utf-8').read(),
    long_description_content_type='text/markdown',
    packages=['log', 'log.cli', 'log.web'],
    package_data={'log.web': ['static/*.*', 'static/vendor/*']},
    ext_modules=extensions(),
    cmdclass={'build_ext': BuildCxx},
    install_requires=install_requires(),
    entry_points={'console_scripts': ['trendchart = log.__main__:console_main']},
    python_requires=python_requires(),
    zip_safe=False,
    classifiers=['Programming Language :: C++'] + [
        'Programming Language :: Python :: ' + version for version in PYTHON_VERSIONS] + [
        'Programming Language :: Python :: Implementation :: CPython',
    ],
)
