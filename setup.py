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
    install_requires=['numpy', 'pandas', 'matplotlib', 'Pillow'],
    python_requires='>=2.7, <3',
    zip_safe=False,
    classifiers=[
        'Programming Language :: C++',
        'Programming Language :: Python :: 2.7',
        'Programming Language :: Python :: Implementation :: CPython',
    ],
)
