# Installs the package `log` with its C++ extension modules `log.trendchart` and `log.rawlog`:
#     pip install .
# log.trendchart is compiled from every log/*.cpp but log/rawlog.cpp, the source of
# log.rawlog, with the same flags as the Makefile.
import glob
import os
import sys
from distutils import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))

CXXFLAGS = ['-std=c++17', '-O2', '-fPIC', '-fvisibility=hidden', '-fno-exceptions',
            '-fno-rtti', '-fno-strict-aliasing', '-Wall', '-Wextra']
EXPORTS_MAP = os.path.join(HERE, 'scripts', 'trendchart.map')
RAWLOG_SOURCE = os.path.join('log', 'rawlog.cpp')
EXPORTS_MAPS = {'log.trendchart': EXPORTS_MAP,
                'log.rawlog': os.path.join(HERE, 'scripts', 'rawlog.map')}


# What the package needs at run time, for each interpreter it supports: the oldest releases
# with binary wheels for that interpreter, up to the next major release of each (numpy,
# pandas and matplotlib change their interfaces there). For 2.7 these are the last releases
# that support it, as pinned in requirements.txt.
RUNTIME_REQUIREMENTS = [
    # python_version, numpy, pandas, matplotlib, Pillow
    ('2.7', '>=1.16.6,<1.17', '>=0.24.2,<0.25', '>=2.2.5,<3', '>=6.2.2,<7'),
    ('3.8', '>=1.17.3,<2', '>=1.0,<3', '>=3.2,<4', '>=7.0'),
    ('3.9', '>=1.19.3,<3', '>=1.1.3,<3', '>=3.3.3,<4', '>=8.0'),
    ('3.10', '>=1.21.3,<3', '>=1.3.4,<3', '>=3.5,<4', '>=8.4'),
    ('3.11', '>=1.23.2,<3', '>=1.5,<3', '>=3.6.1,<4', '>=9.3'),
    ('3.12', '>=1.26,<3', '>=2.1.1,<3', '>=3.8,<4', '>=10.1'),
    ('3.13', '>=2.1,<3', '>=2.2.3,<3', '>=3.9.2,<4', '>=11.0'),
]


def install_requires():
    return ['%s%s; python_version == "%s"' % (name, bounds, version)
            for version, numpy, pandas, matplotlib, pillow in RUNTIME_REQUIREMENTS
            for name, bounds in (('numpy', numpy), ('pandas', pandas),
                                 ('matplotlib', matplotlib), ('Pillow', pillow))]


def relative_glob(pattern):
    return sorted(os.path.relpath(p, HERE) for p in glob.glob(os.path.join(HERE, pattern)))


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
        build_ext.build_extensions(self)

    def build_extension(self, ext):
        cxx = os.environ.get('CXX', 'g++').split()
        self.compiler.set_executables(
            compiler_so=cxx + CXXFLAGS + ['-isystem', sysconfig.get_python_inc()],
            compiler_cxx=cxx,
            linker_so=cxx + ['-shared', '-Wl,--version-script=' + EXPORTS_MAPS[ext.name]],
        )
        build_ext.build_extension(self, ext)

    def get_libraries(self, ext):
        # Not linked to libpython: the interpreter that imports the module provides its
        # symbols, whether it has Python in a shared library or built in.
        return [lib for lib in build_ext.get_libraries(self, ext) if not lib.startswith('python')]


setup(
    name='log-trendchart',
    version='0.1.0',
    description='Reads training and test logs with pandas and charts loss and accuracy '
                'with matplotlib (a C++ extension module for Python 2.7)',
    long_description=open(os.path.join(HERE, 'README.md')).read(),
    long_description_content_type='text/markdown',
    packages=['log'],
    ext_modules=[Extension(
        'log.trendchart',
        sources=[s for s in relative_glob('log/*.cpp') if s != RAWLOG_SOURCE],
        depends=relative_glob('log/*.h') + [os.path.relpath(EXPORTS_MAP, HERE)],
        language='c++',
    ), Extension(
        'log.rawlog',
        sources=[RAWLOG_SOURCE],
        depends=['log/rawlog.h', 'log/ref.h', 'scripts/rawlog.map'],
        language='c++',
    )],
    cmdclass={'build_ext': BuildCxx},
    install_requires=install_requires(),
    entry_points={'console_scripts': ['trendchart = log.__main__:console_main']},
    python_requires='>=2.7, <3',
    zip_safe=False,
    classifiers=[
        'Programming Language :: C++',
        'Programming Language :: Python :: 2.7',
        'Programming Language :: Python :: Implementation :: CPython',
    ],
)
