# Installs the package `log` with its C++ extension modules `log.trendchart` and `log.rawlog`:
#     pip install .
# They are compiled with the flags of scripts/flags.mk, which the Makefile includes too, and
# that also names the modules; on Python 2.7 and 3.8 to 3.13. log.trendchart is built from
# every log/*.cpp that no other module claims, as in the Makefile.
import glob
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
# The modules other than log.trendchart, by name, and their sources.
OTHER_MODULES = dict((name, FLAGS[name + '_SOURCES']) for name in FLAGS['OTHER_MODULES'])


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
    return ['%s%s; python_version == "%s"' % (name, bounds, version)
            for version, numpy, pandas, matplotlib, pillow in RUNTIME_REQUIREMENTS
            for name, bounds in (('numpy', numpy), ('pandas', pandas),
                                 ('matplotlib', matplotlib), ('Pillow', pillow))]


def relative_glob(pattern):
    return sorted(os.path.relpath(p, HERE) for p in glob.glob(os.path.join(HERE, pattern)))


def extensions():
    # Every module depends on every header, as in the Makefile.
    depends = relative_glob('log/*.h') + [os.path.relpath(p, HERE)
                                          for p in (EXPORTS_MAP, FLAGS_FILE)]
    claimed = set(s for sources in OTHER_MODULES.values() for s in sources)
    modules = [('trendchart', [s for s in relative_glob('log/*.cpp') if s not in claimed])]
    modules += sorted(OTHER_MODULES.items())
    return [Extension('log.' + name, sources=sources, depends=depends, language='c++')
            for name, sources in modules]


class BuildCxx(build_ext):
    """Compiles and links with the C++ compiler and our flags only.

    Python's own CFLAGS (-O3, -DNDEBUG, -Wstrict-prototypes, which is no C++ option) are left
    out, so what is built here matches `make build`. Python's include directory is given as
    -isystem: distutils adds it with -I as well, and gcc then takes it as a system directory,
    whose warnings under C++17 (`register`) stay silent.
    """

    def build_extensions(self):
        if not relative_glob('log/*.cpp'):
            sys.exit('error: no log/*.cpp to build the extension log.trendchart from')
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
                'with matplotlib (a C++ extension module for Python 2.7 and 3.8 to 3.13)',
    long_description=io.open(os.path.join(HERE, 'README.md'), encoding='utf-8').read(),
    long_description_content_type='text/markdown',
    packages=['log'],
    ext_modules=extensions(),
    cmdclass={'build_ext': BuildCxx},
    install_requires=install_requires(),
    entry_points={'console_scripts': ['trendchart = log.__main__:console_main']},
    python_requires='>=2.7, !=3.0.*, !=3.1.*, !=3.2.*, !=3.3.*, !=3.4.*, !=3.5.*, !=3.6.*, '
                    '!=3.7.*, <3.14',
    zip_safe=False,
    classifiers=[
        'Programming Language :: C++',
        'Programming Language :: Python :: 2.7',
    ] + ['Programming Language :: Python :: 3.%d' % minor for minor in range(8, 14)] + [
        'Programming Language :: Python :: Implementation :: CPython',
    ],
)
