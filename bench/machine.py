"""The Machine table of a run: the hardware, the system, the compiler, the interpreter, the
libraries and valgrind it ran on."""
from __future__ import division, print_function

import platform
import subprocess
import sys

from harness import have, python_env


def first(path, key):
    """What follows `key:` on the first line of `path` that starts with key, or '?'."""
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key):
                    return line.split(':', 1)[1].strip()
    except IOError:
        pass
    return '?'


def os_name():
    try:
        with open('/etc/os-release') as f:
            for line in f:
                if line.startswith('PRETTY_NAME='):
                    return line.split('=', 1)[1].strip().strip('"')
    except IOError:
        pass
    return '?'


def libraries():
    output = subprocess.check_output(
        [sys.executable, '-c', 'import numpy, pandas, matplotlib; '
         'print("numpy %s, pandas %s, matplotlib %s" % (numpy.__version__, pandas.__version__, '
         'matplotlib.__version__))'], env=python_env(), universal_newlines=True)
    return output.strip()


def machine():
    """[(what, description)]."""
    compiler = subprocess.check_output(['g++', '--version'],
                                       universal_newlines=True).splitlines()[0]
    valgrind = subprocess.check_output(['valgrind', '--version'],
                                       universal_newlines=True).strip() \
        if have('valgrind') else 'none'
    memory_kb = int(first('/proc/meminfo', 'MemTotal').split()[0])
    return [
        ('CPU', '%s, %s logical CPUs' % (first('/proc/cpuinfo', 'model name'),
                                         subprocess.check_output(
                                             ['nproc'], universal_newlines=True).strip())),
        ('memory', '%.1f GiB' % (memory_kb / 2.0 ** 20)),
        ('OS', '%s, Linux %s' % (os_name(), platform.release())),
        ('compiler', compiler),
        ('Python', '%s (%s)' % (platform.python_version(), sys.executable)),
        ('libraries', libraries()),
        ('valgrind', valgrind),
    ]
