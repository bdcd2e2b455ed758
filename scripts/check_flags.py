#!/usr/bin/env python
# Checks that each given extension module was compiled with the modules' flags of
# scripts/flags.mk, as read back from the options that -frecord-gcc-switches (one of those
# flags) keeps in the module's .GCC.command.line section: every compilation's recorded line
# must hold each flag that the compiler records, as the last of its kind (a later -O3, say,
# or -fvisibility=default, would undo it). Warnings, -D and -I are not recorded.
#
#   scripts/check_flags.py MODULE.so...
import os
import re
import subprocess
import sys
import tempfile

FLAGS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'flags.mk')
UNRECORDED = re.compile(r'-W|-D|-I|-isystem|-frecord-gcc-switches$')


def expected_flags():
    with open(FLAGS_FILE) as f:
        for line in f:
            match = re.match(r'MODULE_CXXFLAGS\s*:=(.*)$', line)
            if match:
                return [flag for flag in match.group(1).split() if not UNRECORDED.match(flag)]
    sys.exit('check_flags: %s has no MODULE_CXXFLAGS' % FLAGS_FILE)


def kind(flag):
    """What a flag sets, so that -O2 and -O3, or -fexceptions and -fno-exceptions, are one."""
    if flag.startswith('-O'):
        return '-O'
    name = flag.split('=', 1)[0]
    if name.startswith('-fno-'):
        name = '-f' + name[len('-fno-'):]
    return name


def recorded_lines(so):
    """The option lines recorded in the module, [] when it has none."""
    handle, dump = tempfile.mkstemp(suffix='.cmdline')
    os.close(handle)
    try:
        with open(os.devnull, 'w') as quiet:
            status = subprocess.call(['objcopy', '--dump-section', '.GCC.command.line=' + dump,
                                      so, os.devnull], stderr=quiet)
        if status != 0:
            return []
        with open(dump, 'rb') as f:
            data = f.read().decode('utf-8', 'replace')
    finally:
        os.remove(dump)
    return [line for line in data.split('\0') if line.strip()]


def problems(so, wanted):
    if not os.path.isfile(so):
        return ['does not exist']
    lines = recorded_lines(so)
    if not lines:
        return ['records no compiler options (built without -frecord-gcc-switches, so '
                'without the flags of scripts/flags.mk)']
    found = []
    for line in lines:
        words = line.split()
        for flag in wanted:
            last = [w for w in words if kind(w) == kind(flag)][-1:]
            if flag not in words:
                found.append('compiled without %s: %s' % (flag, line))
            elif last != [flag]:
                found.append('compiled with %s after %s: %s' % (last[0], flag, line))
    return found


def main(paths):
    if not paths:
        sys.stderr.write('usage: %s MODULE.so...\n' % sys.argv[0])
        return 2
    wanted = expected_flags()
    status = 0
    for so in paths:
        found = problems(so, wanted)
        if found:
            status = 1
            sys.stderr.write('check_flags: FAIL: %s\n' % so)
            for problem in found:
                sys.stderr.write('  %s\n' % problem)
        else:
            print('check_flags: ok: %s was compiled with %s' % (so, ' '.join(wanted)))
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
