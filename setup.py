# The package's C++ extension modules log.trendchart and log.rawlog, for `pip install .` and
# `python -m build`: what pyproject.toml cannot say. The modules, their sources and their
# compiler and linker flags are in scripts/flags.mk, which the Makefile includes too; the
# flags reach the compiler as the extensions' own arguments, which every distutils from
# setuptools 44 on passes after its own. For a setuptools that cannot read pyproject.toml's
# [project] table (2.7's 44), the metadata is passed from there. TRENDCHART_API=public in the
# environment builds the public path, as make's API=public does.
import os
import re
import sys
import sysconfig

import setuptools
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
FLAGS_FILE = os.path.join(HERE, 'scripts', 'flags.mk')
# Where setuptools builds and keeps its metadata: not build/, which is make's.
BUILD_BASE = 'build-setuptools'
# Options that Python's own build flags hold for C alone; the C++ compiler warns about them.
C_ONLY_OPTIONS = ('-Wstrict-prototypes',)
# The licence, as an SPDX expression. pyproject.toml leaves it to this file: no one form of
# its `license` serves both setuptools 75 (3.8's last, which knows no expression there) and
# 84 (which refuses the older table from 2027 on).
LICENSE = 'MIT'
SETUPTOOLS_MAJOR = int(setuptools.__version__.split('.')[0])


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
# Python's include directory as a system directory too (distutils gives it with -I): the
# 2.7 headers are not warning-free under C++17 (`register`).
COMPILE_ARGS = FLAGS['MODULE_CXXFLAGS'] + ['-isystem', sysconfig.get_paths()['include']]
# The version script is named relative to the tree's root, as the Makefile runs there.
LINK_ARGS = [re.sub(r'(--version-script=)(?!/)', r'\1' + HERE + '/', flag)
             for flag in FLAGS['MODULE_LDFLAGS']]
SCHEMAS = FLAGS['SCHEMAS'][0]
PATH_FLAGS = ['-DTRENDCHART_PUBLIC_API'] if os.environ.get('TRENDCHART_API') == 'public' else []


def extensions():
    # Every module depends on every header, as in the Makefile.
    headers = sorted(os.path.join('src', d, f) for d in os.listdir(os.path.join(HERE, 'src'))
                     for f in os.listdir(os.path.join(HERE, 'src', d)) if f.endswith('.h'))
    depends = headers + [SCHEMAS, 'scripts/module.map', 'scripts/flags.mk',
                         FLAGS['FAST_PATH_TABLE'][0]]
    return [Extension('log.' + name, sources=FLAGS[name + '_SOURCES'], depends=depends,
                      language='c++', include_dirs=list(FLAGS['COMMON_INCLUDE']),
                      extra_compile_args=COMPILE_ARGS + PATH_FLAGS, extra_link_args=LINK_ARGS)
            for name in FLAGS['MODULES']]


class BuildCxx(build_ext):
    """Makes the schemas' and the path's headers, then builds the modules with their own
    flags."""

    def build_extensions(self):
        sys.path.insert(0, os.path.join(HERE, 'scripts'))
        import interpreter_path_header
        import schemas_header
        generated = os.path.join(self.build_temp, 'gen')
        if not os.path.isdir(generated):
            os.makedirs(generated)
        schemas_header.main(SCHEMAS, os.path.join(generated, FLAGS['SCHEMAS_HEADER'][0]))
        interpreter_path_header.main(os.path.join(HERE, FLAGS['FAST_PATH_TABLE'][0]),
                                     os.path.join(generated, FLAGS['PATH_HEADER'][0]))
        for ext in self.extensions:
            ext.include_dirs.append(generated)
        # compiler_so_cxx exists only in the distutils of setuptools 75 and later.
        for name in ('compiler_so', 'compiler_so_cxx'):
            command = getattr(self.compiler, name, None)
            if command:
                setattr(self.compiler, name, [w for w in command if w not in C_ONLY_OPTIONS])
        build_ext.build_extensions(self)

    def get_libraries(self, ext):
        # Not linked to libpython: the interpreter that imports the module provides its
        # symbols, whether it has Python in a shared library or built in.
        return [lib for lib in build_ext.get_libraries(self, ext) if not lib.startswith('python')]


def project_metadata():
    """setup()'s keywords for pyproject.toml's [project] and [tool.setuptools] tables."""
    import io
    import toml
    pyproject = toml.load(os.path.join(HERE, 'pyproject.toml'))
    project, tool = pyproject['project'], pyproject['tool']['setuptools']
    with open(os.path.join(HERE, 'log', '__init__.py')) as init:
        version = re.search(r"^__version__ = '([^']+)'$", init.read(), re.M).group(1)
    readme = project['readme']
    return dict(
        name=project['name'], version=version, description=project['description'],
        long_description=io.open(os.path.join(HERE, readme['file']), encoding='utf-8').read(),
        long_description_content_type=readme['content-type'],
        classifiers=project['classifiers'],
        python_requires=project['requires-python'], install_requires=project['dependencies'],
        entry_points={'console_scripts': ['%s = %s' % item
                                          for item in project['scripts'].items()]},
        packages=tool['packages'], package_data=tool.get('package-data', {}),
        zip_safe=tool['zip-safe'])


if not os.path.isdir(BUILD_BASE):
    os.makedirs(BUILD_BASE)
metadata = project_metadata() if SETUPTOOLS_MAJOR < 61 else {}
metadata.update({'license_expression': LICENSE} if SETUPTOOLS_MAJOR >= 77 else {'license': LICENSE})
setup(ext_modules=extensions(), cmdclass={'build_ext': BuildCxx},
      options={'build': {'build_base': BUILD_BASE}, 'egg_info': {'egg_base': BUILD_BASE}},
      **metadata)
